// The conformance harness must catch a fault: a package spoiled between its
// encoder and its decoder makes check_request, check_ack, an unpack or the
// comparison of the fields fail, and an untouched one passes every check.

#include <gtest/gtest-spi.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "native/native.h"
#include "tirm/native/request.pb.h"
#include "tirm/native/response.pb.h"
#include "tirm/request.pb.h"
#include "tirm/response.pb.h"
#include "tirm_native/tm_engine.h"

namespace {

using package = std::vector<std::uint8_t>;

// Re-encodes the envelope behind the 28-byte header after edit has changed it.
template <typename Envelope>
void edit_envelope(package& pkg, const std::function<void(Envelope&)>& edit) {
    Envelope envelope;
    ASSERT_TRUE(envelope.ParseFromArray(pkg.data() + tirm::pkg::k_head_size,
                                        static_cast<int>(pkg.size() - tirm::pkg::k_head_size)));
    edit(envelope);
    pkg.resize(tirm::pkg::k_head_size + envelope.ByteSizeLong());
    ASSERT_TRUE(envelope.SerializeToArray(pkg.data() + tirm::pkg::k_head_size,
                                          static_cast<int>(envelope.ByteSizeLong())));
}

// The engine message, in a request or an answer envelope.
template <typename Envelope>
auto& engine_message(Envelope& envelope) {
    return *envelope.mutable_body()
                ->mutable_native_payload()
                ->mutable_body()
                ->mutable_engine_message();
}

// Its parameters.
template <typename Envelope>
auto& engine_params(Envelope& envelope) {
    return *engine_message(envelope).mutable_params();
}

// Makes the engine message of the package name another function.
template <typename Envelope>
void name_other_api(package& pkg) {
    edit_envelope<Envelope>(pkg, [](Envelope& e) {
        engine_message(e).set_api(tirm::pkg::native::ENGINE_API::TM_ENGINE_Init);
    });
}

// Makes parameter `index` of the package hold `size` bytes: its own bytes cut
// short, or followed by zeros.
template <typename Envelope>
std::function<void(package&)> resize_param(int index, std::size_t size) {
    return [index, size](package& pkg) {
        edit_envelope<Envelope>(
            pkg, [&](Envelope& e) { engine_params(e).Mutable(index)->resize(size); });
    };
}

void flip_command_byte(package& pkg) {
    pkg[offsetof(tirm::pkg::head, command)] ^= 0x01;
}

// One way of spoiling the request or the answer of a GetVNPUAttr exchange, and
// a text of the check report that must then appear; no text: nothing may fail.
struct tamper_case {
    const char* name;
    std::function<void(package&)> request;
    std::function<void(package&)> answer;
    const char* fired;
};

std::ostream& operator<<(std::ostream& os, const tamper_case& c) {
    return os << c.name;
}

const tamper_case k_cases[] = {
    {"untouched", nullptr, nullptr, nullptr},
    {"request_header_byte", flip_command_byte, nullptr,
     "struct_equal<tirm::pkg::head>(m_head, *(tirm::pkg::head *)pkg)"},
    {"answer_header_byte", nullptr, flip_command_byte,
     "struct_equal<tirm::pkg::head>(m_head, *(tirm::pkg::head *)pkg)"},
    {"answer_sequence_number", nullptr,
     [](package& pkg) {
         edit_envelope<tirm::response::Payload>(pkg, [](tirm::response::Payload& e) {
             e.mutable_head()->set_seq_num(e.head().seq_num() + 1);
         });
     },
     "m_ack_decode.get_seq_num()"},
    {"request_dropped_parameter",
     [](package& pkg) {
         edit_envelope<tirm::request::Payload>(
             pkg, [](tirm::request::Payload& e) { engine_params(e).RemoveLast(); });
     },
     nullptr, "struct_equal<TM_ENGINE_NPU_ATTR_T>(NpuAttr0, NpuAttr1)"},
    {"answer_dropped_parameter", nullptr,
     [](package& pkg) {
         edit_envelope<tirm::response::Payload>(
             pkg, [](tirm::response::Payload& e) { engine_params(e).RemoveLast(); });
     },
     "struct_equal<TM_ENGINE_NPU_ATTR_T>(NpuAttr0, NpuAttr2)"},
    {"answer_data_byte", nullptr,
     [](package& pkg) {
         edit_envelope<tirm::response::Payload>(
             pkg, [](tirm::response::Payload& e) { engine_params(e).Mutable(1)->at(5) ^= 0x80; });
     },
     "struct_equal<TM_ENGINE_NPU_ATTR_T>(NpuAttr0, NpuAttr2)"},
    {"answer_status", nullptr,
     [](package& pkg) {
         edit_envelope<tirm::response::Payload>(
             pkg, [](tirm::response::Payload& e) { engine_params(e).Mutable(0)->at(0) ^= 0x01; });
     },
     "\n  m_ack_status\n"},
    {"answer_missing", nullptr, [](package& pkg) { pkg.clear(); }, "no package to check"},
    // Each unpack reads only the function it is given, and each parameter
    // only into a destination of exactly its length.
    {"request_other_api", name_other_api<tirm::request::Payload>, nullptr,
     "m_req_decode.unpack(api, &NpuAttr1)"},
    {"answer_other_api", nullptr, name_other_api<tirm::response::Payload>,
     "m_ack_decode.unpack(api, &m_ack_status, &NpuAttr2)"},
    {"request_structure_one_byte_short",
     resize_param<tirm::request::Payload>(0, sizeof(TM_ENGINE_NPU_ATTR_T) - 1), nullptr,
     "m_req_decode.unpack(api, &NpuAttr1)"},
    {"request_structure_one_byte_long",
     resize_param<tirm::request::Payload>(0, sizeof(TM_ENGINE_NPU_ATTR_T) + 1), nullptr,
     "m_req_decode.unpack(api, &NpuAttr1)"},
    {"answer_structure_one_byte_short", nullptr,
     resize_param<tirm::response::Payload>(1, sizeof(TM_ENGINE_NPU_ATTR_T) - 1),
     "m_ack_decode.unpack(api, &m_ack_status, &NpuAttr2)"},
    {"answer_structure_one_byte_long", nullptr,
     resize_param<tirm::response::Payload>(1, sizeof(TM_ENGINE_NPU_ATTR_T) + 1),
     "m_ack_decode.unpack(api, &m_ack_status, &NpuAttr2)"},
    {"answer_status_of_two_bytes", nullptr, resize_param<tirm::response::Payload>(0, 2),
     "m_ack_decode.unpack(api, &m_ack_status, &NpuAttr2)"},
};

class HarnessTamperTest
    : public NativeTest<tirm::pkg::host::npu_request, tirm::pkg::device::npu_response,
                        tirm::pkg::device::npu_request, tirm::pkg::host::npu_response>,
      public testing::WithParamInterface<tamper_case> {
  protected:
    HarnessTamperTest() { m_head_type = native_head_type(tirm::pkg::native::ENGINE); }

    // A copy of the encoded package, spoiled by tamper when there is one; an
    // emptied copy stands for an encoder that gave no package.
    static package spoil(const std::uint8_t* msg, std::uint32_t msg_len,
                         const std::function<void(package&)>& tamper) {
        package pkg(msg, msg + msg_len);
        if (tamper) {
            tamper(pkg);
        }
        return pkg;
    }
    static const std::uint8_t* bytes_of(const package& pkg) {
        return pkg.empty() ? nullptr : pkg.data();
    }

    // The native pattern of a function that writes a structure, with both
    // packages passed through the case's tampering.
    void exchange() {
        const tamper_case& c = GetParam();
        std::uint32_t msg_len = 0;
        TM_ENGINE_NPU_ATTR_T NpuAttr0;
        TM_ENGINE_NPU_ATTR_T NpuAttr1{};
        TM_ENGINE_NPU_ATTR_T NpuAttr2{};
        random_struct(random_engine, NpuAttr0);
        constexpr auto api = tirm::pkg::native::ENGINE_API::TM_ENGINE_GetVNPUAttr;

        EXPECT_EQ(true, m_req_encode.pack(api, &NpuAttr0));
        const std::uint8_t* encoded = m_req_encode.encode(m_head, msg_len);
        const package request = spoil(encoded, msg_len, c.request);
        const std::uint8_t* msg = bytes_of(request);
        m_req_decode.decode(msg, static_cast<std::uint32_t>(request.size()));
        EXPECT_EQ(true, m_req_decode.unpack(api, &NpuAttr1));
        check_request(msg);
        EXPECT_EQ(true, struct_equal<TM_ENGINE_NPU_ATTR_T>(NpuAttr0, NpuAttr1));

        EXPECT_EQ(true, m_ack_encode.pack(api, m_req_status, &NpuAttr1));
        encoded = m_ack_encode.encode(m_head, msg_len);
        const package answer = spoil(encoded, msg_len, c.answer);
        msg = bytes_of(answer);
        m_ack_decode.decode(msg, static_cast<std::uint32_t>(answer.size()));
        EXPECT_EQ(true, m_ack_decode.unpack(api, &m_ack_status, &NpuAttr2));
        check_ack(msg);
        EXPECT_EQ(m_req_status, m_ack_status);
        EXPECT_EQ(true, struct_equal<TM_ENGINE_NPU_ATTR_T>(NpuAttr0, NpuAttr2));
    }
};

TEST_P(HarnessTamperTest, ChecksFireOnTamperedPackage) {
    testing::TestPartResultArray failures;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        exchange();
    }
    std::string reports;
    bool fired = false;
    for (int i = 0; i < failures.size(); ++i) {
        const std::string message = failures.GetTestPartResult(i).message();
        reports += message + "\n";
        fired = fired || (GetParam().fired != nullptr &&
                          message.find(GetParam().fired) != std::string::npos);
    }
    if (GetParam().fired == nullptr) {
        EXPECT_EQ(0, failures.size()) << reports;
    } else {
        EXPECT_TRUE(fired) << "no failed check names " << GetParam().fired << "; reports:\n"
                           << reports;
    }
}

INSTANTIATE_TEST_SUITE_P(Tamper, HarnessTamperTest, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<tamper_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
