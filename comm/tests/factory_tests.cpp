/*
 * Checks what a comm instance does between its making and its opening: which kinds the factory can
 * make, how attributes read back, and that transfers end with 0. Each test makes an instance of
 * its own and never opens it, so no port or peer takes part.
 */
#include <gtest/gtest.h>

#include "tirm/comm/icomm.h"

namespace {

using namespace tirm::comm;

TEST(factory, only_the_pcie_kind_has_an_implementation) {
    EXPECT_EQ(tirm_create_comm_instance(static_cast<COMM_TYPE>(1)), nullptr);
    std::shared_ptr<icomm> comm = tirm_create_comm_instance(COMM_TYPE_PCIE);
    ASSERT_NE(comm, nullptr);
    EXPECT_TRUE(comm->is_closed());
    attr_value type;
    ASSERT_TRUE(comm->get_attr(k_comm_type, &type));
    // The index is asserted first because std::get throws when the variant holds another
    // alternative.
    ASSERT_EQ(type.index(), k_attr_comm_type);
    EXPECT_EQ(std::get<COMM_TYPE>(type), COMM_TYPE_PCIE);
}

TEST(factory, attributes_are_stored_as_given) {
    std::shared_ptr<icomm> comm = tirm_create_comm_instance(COMM_TYPE_PCIE);
    attr_value size(std::uint32_t{7});
    // The 7 is a marker: a failed lookup that wrote a default would overwrite it and show in the
    // next line.
    EXPECT_FALSE(comm->get_attr(k_dma_buf_size, &size));
    EXPECT_EQ(std::get<std::uint32_t>(size), 7u);  // left unchanged
    const attr_value stored(std::uint32_t{0x200000});
    EXPECT_TRUE(comm->set_attr(k_dma_buf_size, &stored));
    ASSERT_TRUE(comm->get_attr(k_dma_buf_size, &size));
    EXPECT_EQ(size, stored);
}

TEST(factory, closed_instance_refuses_every_transfer_quietly) {
    std::shared_ptr<icomm> comm = tirm_create_comm_instance(COMM_TYPE_PCIE);
    comm->close();  // warns, changes nothing
    const char block[8] = {1, 2, 3, 4};
    void* out = nullptr;
    EXPECT_EQ(comm->send(block, sizeof(block), SEND_MODE_MESSAGE, 10), 0u);
    EXPECT_EQ(comm->send(block, sizeof(block), SEND_MODE_FRAMED, 10), 0u);
    EXPECT_EQ(comm->recv(&out, SEND_MODE_MESSAGE, 10), 0u);
    EXPECT_EQ(comm->recv(&out, SEND_MODE_FRAMED, 10), 0u);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
