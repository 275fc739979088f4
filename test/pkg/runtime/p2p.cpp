// The peer-to-peer packages (runtime module 3): the peer table set-up and the
// bandwidth test, records and result included. The third api, the removal of
// a card's table, carries no body to compare.

#include <algorithm>
#include <vector>

#include "runtime/runtime.h"

// Carries peer-to-peer packages from the host's encoder to the card's decoder and back, and
// compares what comes out with what went in. Each test fills m_req_encode, calls carry_request,
// and only then reads m_req_decode; the answer follows the same order through m_ack_encode,
// carry_answer and m_ack_decode. Most inputs are random, so the expectations refer to the local
// copies that the test keeps. The fixture adds nothing to RuntimeTest but the four package
// classes.
class P2pPkgTest
    : public RuntimeTest<tirm::pkg::host::p2p_request, tirm::pkg::device::p2p_response,
                         tirm::pkg::device::p2p_request, tirm::pkg::host::p2p_response> {};

TEST_F(P2pPkgTest, p2pSetupConfig) {
    constexpr std::uint32_t num = 8;
    tirm::pkg::runtime::p2p::config config1[num];
    for (auto& record : config1) {
        random_struct(random_engine, record);
    }
    m_req_encode.setup_config(config1, num);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::p2p::API::P2P_SETUP_CONFIG, m_req_decode.get_api());
    const std::vector<tirm::pkg::runtime::p2p::config> config2 = m_req_decode.get_configs();
    EXPECT_EQ(true, num == config2.size());
    // A wrong count is reported above without ending the test, so the loop stops at the smaller
    // count: with 6 records decoded it compares indices 0 to 5 and reads past neither array.
    // std::min needs the explicit type because num and size() differ in theirs.
    for (std::size_t i = 0; i < std::min<std::size_t>(num, config2.size()); ++i) {
        EXPECT_EQ(config1[i].target_id, config2[i].target_id);
        EXPECT_EQ(config1[i].dma_pci_addr, config2[i].dma_pci_addr);
        EXPECT_EQ(config1[i].mbox_pci_addr, config2[i].mbox_pci_addr);
        EXPECT_EQ(config1[i].cmm_phy_addr, config2[i].cmm_phy_addr);
        EXPECT_EQ(config1[i].cmm_size, config2[i].cmm_size);
    }

    const auto status = random_struct<std::int32_t>(random_engine);
    // The request got its api from setup_config, but the answer has to be given its own.
    m_ack_encode.set_api(tirm::pkg::runtime::p2p::API::P2P_SETUP_CONFIG);
    m_ack_encode.set_status(status);
    carry_answer();
    EXPECT_EQ(status, m_ack_decode.get_status());
}

TEST_F(P2pPkgTest, p2pStartBandwidthTest) {
    constexpr std::uint32_t num = 7;
    constexpr std::int32_t timeout = 3000;
    tirm::pkg::runtime::p2p::bandwidth_test_config config1[num];
    for (auto& record : config1) {
        random_struct(random_engine, record);
    }
    const auto target_id = random_struct<std::uint32_t>(random_engine);
    m_req_encode.start_bandwidth_test(target_id, config1, num, timeout);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::p2p::API::P2P_START_BANDWIDTH_TEST, m_req_decode.get_api());
    EXPECT_EQ(target_id, m_req_decode.get_target_id());
    const std::vector<tirm::pkg::runtime::p2p::bandwidth_test_config> config2 =
        m_req_decode.get_bandwidth_test_configs();
    EXPECT_EQ(true, num == config2.size());
    for (std::size_t i = 0; i < std::min<std::size_t>(num, config2.size()); ++i) {
        EXPECT_EQ(config1[i].target_id, config2[i].target_id);
        EXPECT_EQ(config1[i].chunk_size, config2[i].chunk_size);
        EXPECT_EQ(config1[i].loop_count, config2[i].loop_count);
        EXPECT_EQ(config1[i].loop_interval, config2[i].loop_interval);
    }

    const auto status = random_struct<std::int32_t>(random_engine);
    // The random min, avg and max need not be in ascending order; they only have to come back
    // unchanged.
    const auto result1 =
        random_struct<tirm::pkg::runtime::p2p::bandwidth_test_result>(random_engine);
    m_ack_encode.set_api(tirm::pkg::runtime::p2p::API::P2P_START_BANDWIDTH_TEST);
    m_ack_encode.set_status(status);
    m_ack_encode.set_result(result1);
    carry_answer();
    EXPECT_EQ(status, m_ack_decode.get_status());
    const tirm::pkg::runtime::p2p::bandwidth_test_result result2 =
        m_ack_decode.get_bandwidth_test_result();
    EXPECT_EQ(result1.target_id, result2.target_id);
    EXPECT_EQ(result1.min, result2.min);
    EXPECT_EQ(result1.avg, result2.avg);
    EXPECT_EQ(result1.max, result2.max);
}
