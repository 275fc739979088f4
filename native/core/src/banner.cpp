/*
 * Builds a library's version line; its date and time are those of this source's compilation.
 */
#include <string>

#include "tirm/proxy/module.h"
#include "tirm/version.h"

namespace tirm::proxy {

std::string build_banner(const char* library) {
    return std::string("[TIRM version]: ") + library + " " + k_sdk_version +
           " " __DATE__ " " __TIME__ " " TIRM_BUILD_ACCOUNT;
}

}  // namespace tirm::proxy
