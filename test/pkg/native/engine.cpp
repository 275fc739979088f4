// The NPU engine module's packages (native module 5) over the whole package
// road, three of its functions.

#include "native/native.h"
#include "tirm_native/tm_engine.h"

// Takes three calls through the same two legs: the host side packs and encodes a call, the card
// side decodes and unpacks it, then a status travels back the same way. The calls differ in what
// they carry: a structure in the request alone, no parameter, or a structure in both directions.
// Each step works on what the one before left in the fixture's encoders and decoders, so their
// order is fixed.
class EnginePkgTest
    : public NativeTest<tirm::pkg::host::npu_request, tirm::pkg::device::npu_response,
                        tirm::pkg::device::npu_request, tirm::pkg::host::npu_response> {
  protected:
    // Set in the constructor, so that it is in place before SetUp and the test body run.
    EnginePkgTest() { m_head_type = native_head_type(tirm::pkg::native::ENGINE); }
};

TEST_F(EnginePkgTest, TM_ENGINE_Init) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_ENGINE_NPU_ATTR_T mod0;
    TM_ENGINE_NPU_ATTR_T mod1{};
    // The source is random and the destination zeroed, so an unpack that left mod1 untouched would
    // show in the comparison.
    random_struct(random_engine, mod0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::ENGINE_API::TM_ENGINE_Init, &mod0));
    // The assignment sits inside the check, which evaluates it once; encode also sets msg_len,
    // which decode needs.
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::ENGINE_API::TM_ENGINE_Init, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::ENGINE_API::TM_ENGINE_Init, &mod1));
    // Has to come before the answer is encoded, since msg is then pointed at that package.
    check_request(msg);
    EXPECT_EQ(true, struct_equal<TM_ENGINE_NPU_ATTR_T>(mod0, mod1));

    // The answer to this call carries the status alone; the structure does not come back.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::ENGINE_API::TM_ENGINE_Init, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::ENGINE_API::TM_ENGINE_Init, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::ENGINE_API::TM_ENGINE_Init, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

TEST_F(EnginePkgTest, TM_ENGINE_Deinit) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::ENGINE_API::TM_ENGINE_Deinit));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::ENGINE_API::TM_ENGINE_Deinit, m_req_decode.get_api());
    // There is no destination to fill, so the returned result is all that this unpack can show.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::ENGINE_API::TM_ENGINE_Deinit));
    check_request(msg);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::ENGINE_API::TM_ENGINE_Deinit, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::ENGINE_API::TM_ENGINE_Deinit, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::ENGINE_API::TM_ENGINE_Deinit, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The request carries the structure the function fills, as every native test
// does for what a function writes; the answer returns the decoded copy.
TEST_F(EnginePkgTest, TM_ENGINE_GetVNPUAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_ENGINE_NPU_ATTR_T NpuAttr0;
    TM_ENGINE_NPU_ATTR_T NpuAttr1{};
    TM_ENGINE_NPU_ATTR_T NpuAttr2{};
    random_struct(random_engine, NpuAttr0);

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::ENGINE_API::TM_ENGINE_GetVNPUAttr, &NpuAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::ENGINE_API::TM_ENGINE_GetVNPUAttr, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::ENGINE_API::TM_ENGINE_GetVNPUAttr, &NpuAttr1));
    check_request(msg);
    EXPECT_EQ(true, struct_equal<TM_ENGINE_NPU_ATTR_T>(NpuAttr0, NpuAttr1));

    // Packs the card's decoded copy, not NpuAttr0, so the last comparison with NpuAttr0 covers
    // both legs: a field lost in the request is still missing at the end.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::ENGINE_API::TM_ENGINE_GetVNPUAttr,
                                      m_req_status, &NpuAttr1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::ENGINE_API::TM_ENGINE_GetVNPUAttr, m_ack_decode.get_api());
    // The destinations follow the order of packing: the status is parameter 0, the structure
    // parameter 1.
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::ENGINE_API::TM_ENGINE_GetVNPUAttr,
                                        &m_ack_status, &NpuAttr2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_ENGINE_NPU_ATTR_T>(NpuAttr0, NpuAttr2));
}
