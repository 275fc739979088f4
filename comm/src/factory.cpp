/*
 * Maps a transport kind to a fresh instance; running out of memory gives an empty pointer, not an
 * exception.
 */
#include <new>

#include "pcie.h"

std::shared_ptr<tirm::comm::icomm> tirm_create_comm_instance(tirm::comm::COMM_TYPE type) {
    if (type != tirm::comm::COMM_TYPE_PCIE) {
        return nullptr;
    }
    try {
        return std::make_shared<tirm::comm::pcie>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
