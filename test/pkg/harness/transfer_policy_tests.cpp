// Every file-transfer policy reaches the card with its paths: the user-worker
// suite's transfer case carries the two that move a file between host and
// card; a file copied within the card and one removed from it (which names no
// destination) take the same road.

#include <ostream>
#include <string>

#include "runtime/runtime.h"

namespace {

using policy = tirm::pkg::runtime::usrwork::FILE_TRANSFER_POLICY;

struct transfer_case {
    const char* name;
    const char* src_path;
    const char* dst_path;
    policy transfer_policy;
};

std::ostream& operator<<(std::ostream& os, const transfer_case& c) {
    return os << c.name;
}

const transfer_case k_transfer_cases[] = {
    {"from_host_to_device", "/test_program", "/opt/bin/test_program",
     policy::FILE_TRANSFER_FROM_HOST_TO_DEVICE},
    {"from_device_to_host", "/opt/bin/test_program", "/test_program",
     policy::FILE_TRANSFER_FROM_DEVICE_TO_HOST},
    {"within_device", "/opt/bin/test_program", "/opt/bin/test_program.copy",
     policy::FILE_TRANSFER_WITHIN_DEVICE},
    {"remove_from_device", "/opt/bin/test_program", nullptr,
     policy::FILE_TRANSFER_REMOVE_FROM_DEVICE},
};

class TransferPolicyTest
    : public RuntimeTest<tirm::pkg::host::usrwork_request, tirm::pkg::device::usrwork_response,
                         tirm::pkg::device::usrwork_request, tirm::pkg::host::usrwork_response>,
      public testing::WithParamInterface<transfer_case> {
  protected:
    TransferPolicyTest() {
        m_head_type = tirm::pkg::make_type(tirm::pkg::KIND_RUNTIME, tirm::pkg::runtime::USRWORK, 0);
    }
};

TEST_P(TransferPolicyTest, ReachesTheCard) {
    const transfer_case& c = GetParam();
    m_req_encode.transfer_file(c.src_path, c.dst_path, c.transfer_policy);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::usrwork::API::TRANSFER_FILE, m_req_decode.get_api());
    EXPECT_EQ(c.src_path, m_req_decode.get_src_path());
    EXPECT_EQ(c.dst_path != nullptr ? c.dst_path : "", m_req_decode.get_dst_path());
    EXPECT_EQ(c.transfer_policy, m_req_decode.get_policy());
}

INSTANTIATE_TEST_SUITE_P(Policy, TransferPolicyTest, testing::ValuesIn(k_transfer_cases),
                         [](const testing::TestParamInfo<transfer_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
