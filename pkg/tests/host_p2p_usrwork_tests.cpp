/*
 * Checks the point-to-point and user-worker messages in both directions. Requests are filled by a
 * setter, encoded, and parsed back through runtime_part, from which p2p_part and usrwork_part pick
 * their own payload; answers are built as protobuf envelopes, packaged and given to decode. Byte
 * vectors pin the field numbers and the presence of zero or empty fields. Several tests reuse one
 * request or response object on purpose, because a later call must leave nothing of an earlier one
 * behind.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tirm/pkg/host/p2p.h"
#include "tirm/pkg/host/usrwork.h"
#include "tirm/request.pb.h"
#include "tirm/runtime/p2p/request.pb.h"
#include "tirm/runtime/p2p/response.pb.h"
#include "tirm/runtime/response.pb.h"
#include "tirm/runtime/usrwork/request.pb.h"
#include "tirm/runtime/usrwork/response.pb.h"
#include "tirm/test/packages.h"

namespace tirm::pkg::test {
namespace {

namespace p2p = tirm::runtime::p2p;
namespace work = tirm::runtime::usrwork;
using runtime::p2p::bandwidth_test_config;
using runtime::p2p::config;

// Returns a copy of the runtime body, since the envelope it was parsed into is local. If encode
// gives null, the failure is recorded and an empty body comes back, so the caller's own checks
// fail too instead of crashing.
tirm::runtime::request::Body runtime_part(host::runtime_request& r) {
    std::uint32_t len = 0;
    const std::uint8_t* pkg = r.encode(make_head(1), len);
    EXPECT_NE(pkg, nullptr);
    tirm::request::Payload envelope;
    if (pkg != nullptr) {
        EXPECT_TRUE(
            envelope.ParseFromArray(pkg + k_head_size, static_cast<int>(len - k_head_size)));
    }
    return envelope.body().runtime_payload().body();
}

p2p::request::Payload p2p_part(host::p2p_request& r) {
    return runtime_part(r).p2p_payload();
}
work::request::Payload usrwork_part(host::usrwork_request& r) {
    return runtime_part(r).usrwork_payload();
}

TEST(host_p2p, requests_match_their_byte_vectors) {
    host::p2p_request remove;
    // A call without arguments still produces a body: 0A 02 08 02 is the head with api 2, and 12
    // 00 is a body that is present with length 0.
    remove.remove_config();
    EXPECT_EQ(to_bytes(p2p_part(remove).SerializeAsString()), hex("0A 02 08 02 12 00"));

    // The five values become fields 1 to 5 in this order. For example 0x3000 is written as 20 80
    // 60, where 0x60 << 7 = 0x3000.
    const config one{1, 0x1000, 0x2000, 0x3000, 4096};
    host::p2p_request setup;
    setup.setup_config(&one, 1);
    EXPECT_EQ(to_bytes(p2p_part(setup).body().config(0).SerializeAsString()),
              hex("08 01 10 80 20 18 80 40 20 80 60 28 80 20"));
    // A null table is accepted together with a count of 0. It also has to drop the entry set just
    // before, which is why the body size is expected to be 0.
    setup.setup_config(nullptr, 0);
    EXPECT_EQ(p2p_part(setup).body().ByteSizeLong(), 0u);

    host::p2p_request test;
    // With no peers the table vanishes from the bytes, but the zero target and the zero timeout
    // are still written, as 10 00 and 20 00.
    test.start_bandwidth_test(0, nullptr, 0, 0);
    EXPECT_EQ(to_bytes(p2p_part(test).body().SerializeAsString()), hex("10 00 20 00"));
    EXPECT_EQ(test.get_api(), p2p::P2P_START_BANDWIDTH_TEST);
}

TEST(host_p2p, tables_hold_only_the_last_call_entries) {
    // The two tables differ in length and in target id, so leftovers show up both ways: entries
    // appended to the old table would give 8, and entries left at the end would give 5. The target
    // id 3 shows that the last entry is from the second call.
    const std::vector<config> five(5, config{2, 1, 1, 1, 1});
    const std::vector<config> three(3, config{3, 1, 1, 1, 1});
    host::p2p_request r;
    r.setup_config(five.data(), 5);
    r.setup_config(three.data(), 3);
    const auto body = p2p_part(r).body();
    ASSERT_EQ(body.config_size(), 3);
    EXPECT_EQ(body.config(2).target_id(), 3u);

    const bandwidth_test_config peers[] = {{1, 10, 20, 30}, {2, 11, 21, 31}};
    r.start_bandwidth_test(7, peers, 2, -1);
    // Passing peers + 1 with a count of 1 leaves just the second peer, so entry 0 must now hold
    // chunk size 31 and not the 21 + 10 neighbour's 30.
    r.start_bandwidth_test(7, peers + 1, 1, -1);
    const auto test = p2p_part(r).body();
    ASSERT_EQ(test.bw_test_config_size(), 1);
    EXPECT_EQ(test.bw_test_config(0).chunk_size(), 31u);
    EXPECT_EQ(test.target_id(), 7u);
    EXPECT_EQ(test.timeout(), -1);
}

bytes p2p_answer(bool with_result) {
    tirm::response::Payload e = runtime_answer(3);
    auto* part = e.mutable_body()->mutable_runtime_payload()->mutable_body()->mutable_p2p_payload();
    part->mutable_head()->set_api(p2p::P2P_START_BANDWIDTH_TEST);
    part->mutable_body()->set_status(1);
    // Leaving the result out produces a valid answer that has a status but no bandwidth figures.
    if (with_result) {
        auto* result = part->mutable_body()->mutable_bw_test_result();
        result->set_target_id(2);
        result->set_avg(150);
        result->set_min(100);
        result->set_max(200);
    }
    return package(e);
}

TEST(host_p2p, answer_gives_status_and_result_or_zeros) {
    host::p2p_response r;
    const bytes full = p2p_answer(true);
    ASSERT_TRUE(r.decode(full.data(), static_cast<std::uint32_t>(full.size())));
    EXPECT_EQ(r.get_status(), 1);
    EXPECT_EQ(r.get_api(), p2p::P2P_START_BANDWIDTH_TEST);
    runtime::p2p::bandwidth_test_result result{};
    r.get_bandwidth_test_result(result);
    EXPECT_EQ(result.target_id, 2u);
    EXPECT_EQ(result.avg, 150u);
    EXPECT_EQ(result.min, 100u);
    EXPECT_EQ(result.max, 200u);

    // The same response object is decoded again, so the zeros below also prove that the figures 2,
    // 150, 100 and 200 of the full answer are gone.
    const bytes bare = p2p_answer(false);
    ASSERT_TRUE(r.decode(bare.data(), static_cast<std::uint32_t>(bare.size())));
    const runtime::p2p::bandwidth_test_result zero = r.get_bandwidth_test_result();
    EXPECT_EQ(zero.target_id, 0u);
    EXPECT_EQ(zero.avg + zero.min + zero.max, 0u);
}

TEST(host_usrwork, requests_match_their_byte_vectors) {
    host::usrwork_request exec;
    exec.exec_worker("/usr/bin/test_program", {}, 500, 4, {1, 2, 3, 4});
    // 22 15 announces field 4 with 0x15 = 21 bytes, the length of the path appended next. The
    // empty argument list adds no bytes.
    bytes expected = hex("22 15");
    const std::string path = "/usr/bin/test_program";
    expected.insert(expected.end(), path.begin(), path.end());
    // 50 F4 03 is 500, from 0x74 + (3 << 7) = 116 + 384; 58 04 is the 4; 62 04 opens the packed
    // port list, whose four ports take one byte each.
    const bytes tail = hex("50 F4 03 58 04 62 04 01 02 03 04");
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(to_bytes(usrwork_part(exec).body().SerializeAsString()), expected);

    host::usrwork_request kill;
    // The pid 1234 is the varint D2 09, that is 0x52 + (9 << 7) = 82 + 1152.
    kill.kill_worker(1234);
    EXPECT_EQ(to_bytes(usrwork_part(kill).SerializeAsString()), hex("0A 02 08 02 12 03 30 D2 09"));
    EXPECT_EQ(kill.get_api(), work::KILL_WORKER);

    host::usrwork_request remove;
    // A null destination and an empty one are different requests: null leaves the field out, while
    // the empty string below is sent as 12 00.
    remove.transfer_file("/a", nullptr, work::FILE_TRANSFER_REMOVE_FROM_DEVICE);
    EXPECT_FALSE(usrwork_part(remove).body().has_dst_path());
    remove.transfer_file("/a", "", work::FILE_TRANSFER_REMOVE_FROM_DEVICE);
    EXPECT_EQ(to_bytes(usrwork_part(remove).body().SerializeAsString()),
              hex("0A 02 2F 61 12 00 18 03"));
}

// One request object serves several calls; no call carries a field of an earlier one.
TEST(host_usrwork, a_reused_request_carries_only_the_current_call) {
    host::usrwork_request r;
    r.transfer_file("/src", "/dst", work::FILE_TRANSFER_FROM_HOST_TO_DEVICE);
    // Adds to the transfer just described, so it comes after transfer_file; the destination path
    // checked below has to survive it.
    r.set_data("content", 7);
    auto body = usrwork_part(r).body();
    EXPECT_EQ(body.data(), "content");
    EXPECT_EQ(body.data_size(), 7u);
    EXPECT_EQ(body.dst_path(), "/dst");

    r.transfer_file("/other", nullptr, work::FILE_TRANSFER_FROM_DEVICE_TO_HOST);
    body = usrwork_part(r).body();
    EXPECT_FALSE(body.has_dst_path());
    EXPECT_FALSE(body.has_data());
    EXPECT_EQ(body.policy(), work::FILE_TRANSFER_FROM_DEVICE_TO_HOST);

    // This fills data and timeout so that kill_worker has something to clear. The source path
    // checked below dates from the transfer before it.
    r.set_worker_send(9, "abc", 3, 100);
    r.kill_worker(9);
    body = usrwork_part(r).body();
    EXPECT_FALSE(body.has_data());
    EXPECT_FALSE(body.has_timeout());
    EXPECT_FALSE(body.has_src_path());
    EXPECT_EQ(body.pid(), 9u);
}

TEST(host_usrwork, worker_send_and_receive_set_their_fields) {
    host::usrwork_request r;
    r.set_worker_send(5, "abcd", 4, -1);
    auto part = usrwork_part(r);
    EXPECT_EQ(part.head().api(), work::WORKER_SEND);
    EXPECT_EQ(part.body().pid(), 5u);
    EXPECT_EQ(part.body().data_size(), 4u);
    EXPECT_EQ(part.body().timeout(), -1);
    EXPECT_EQ(part.body().data(), "abcd");
    // A null buffer leaves the data field out even though the size given is 4.
    r.set_worker_send(5, nullptr, 4, 0);
    EXPECT_FALSE(usrwork_part(r).body().has_data());

    r.set_worker_recv(6, 2048, 10);
    part = usrwork_part(r);
    EXPECT_EQ(part.head().api(), work::WORKER_RECV);
    EXPECT_EQ(part.body().pid(), 6u);
    EXPECT_EQ(part.body().data_size(), 2048u);
    EXPECT_EQ(part.body().timeout(), 10);

    // Follows a receive call that set pid 6, so the missing pid at the end shows that exec_worker
    // cleared it.
    r.exec_worker("/w", {"-a", "-b"}, 1000, 2, {8080, 8081});
    part = usrwork_part(r);
    ASSERT_EQ(part.body().argv_size(), 2);
    EXPECT_EQ(part.body().argv(1), "-b");
    ASSERT_EQ(part.body().ports_size(), 2);
    EXPECT_EQ(part.body().ports(1), 8081u);
    EXPECT_FALSE(part.body().has_pid());
}

bytes usrwork_answer(bool with_data) {
    tirm::response::Payload e = runtime_answer(4);
    auto* part =
        e.mutable_body()->mutable_runtime_payload()->mutable_body()->mutable_usrwork_payload();
    part->mutable_head()->set_api(work::WORKER_RECV);
    part->mutable_body()->set_status(-1);
    part->mutable_body()->set_pid(77);
    // Stays 3 even when no data is attached, so the received length alone does not tell whether
    // get_data can succeed.
    part->mutable_body()->set_recvlen(3);
    if (with_data) {
        part->mutable_body()->set_data("xyz");
    }
    return package(e);
}

TEST(host_usrwork, answer_gives_its_fields_and_refuses_missing_data) {
    host::usrwork_response r;
    const bytes full = usrwork_answer(true);
    ASSERT_TRUE(r.decode(full.data(), static_cast<std::uint32_t>(full.size())));
    EXPECT_EQ(r.get_api(), work::WORKER_RECV);
    EXPECT_EQ(r.get_status(), -1);
    EXPECT_EQ(r.get_pid(), 77u);
    EXPECT_EQ(r.get_recvlen(), 3u);
    std::uint64_t size = 0;
    const std::uint8_t* data = r.get_data(&size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "xyz");

    const bytes bare = usrwork_answer(false);
    ASSERT_TRUE(r.decode(bare.data(), static_cast<std::uint32_t>(bare.size())));
    log_capture logs;
    // A marker value: on failure get_data returns null and leaves the caller's size as it was, so
    // callers must test the pointer before using the size.
    size = 99;
    EXPECT_EQ(r.get_data(&size), nullptr);
    EXPECT_EQ(size, 99u);
    EXPECT_TRUE(logs.has("get_data", "usrwork runtime response get data fail, no data"));
}

}  // namespace
}  // namespace tirm::pkg::test
