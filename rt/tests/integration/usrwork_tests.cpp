// Worker programs on a simulated card: start, data blocks both ways over the
// worker's own channel, kill, and the refusals of the service.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "tirm/driver/ioctl.h"
#include "tirm/sim/card.h"
#include "tirm/sim/driver.h"
#include "tirm/test/pattern.h"
#include "tirm/test/sim_fixture.h"
#include "tirm/test/wait.h"
#include "tirm_rt.h"

namespace usrwork_tests {
namespace {

using tirm::test::pattern;

constexpr tirmrtStatus k_ok = 0;
constexpr tirmrtStatus k_nil = 0x80300c02;
constexpr tirmrtStatus k_timeout = 0x80300c05;
// What every call on an offline card answers.
constexpr tirmrtStatus k_offline = 0x8030040c;
constexpr tirmrtStatus k_card_failed = 0x80300c0c;
constexpr tirmrtStatus k_no_process = 0x80300c83;
constexpr tirmrtStatus k_short_send = 0x80300c86;
constexpr tirmrtStatus k_small_buffer = 0x80300c87;
constexpr tirmrtStatus k_not_actived = 0x80300183;
constexpr tirmrtStatus k_unbound = 0x80300284;
constexpr std::int32_t k_wait_ms = 5000;

using bytes = std::vector<std::uint8_t>;

std::int32_t start_worker() {
    const char* argv[] = {"--echo", nullptr, "-v"};
    const std::int32_t argc = 3;
    std::int32_t pid = 0;
    EXPECT_EQ(tirmrtExecWorker("/opt/worker", &argc, argv, &pid), k_ok);
    EXPECT_GT(pid, 0);
    return pid;
}

// Sends the block and expects it back unchanged.
void expect_echo(std::int32_t pid, const bytes& block) {
    ASSERT_EQ(
        tirmrtWorkerSend(pid, block.data(), static_cast<std::uint32_t>(block.size()), k_wait_ms),
        k_ok);
    bytes back(block.size() + 16);
    std::uint32_t received = 0;
    ASSERT_EQ(tirmrtWorkerRecv(pid, back.data(), static_cast<std::uint32_t>(back.size()), &received,
                               k_wait_ms),
              k_ok);
    ASSERT_EQ(received, block.size());
    back.resize(received);
    EXPECT_EQ(back, block);
}

class UsrworkIntegration : public tirm::rt::integration::one_card {
  protected:
    void SetUp() override {
        tirm::rt::integration::one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(1), k_ok);
    }
};

TEST_F(UsrworkIntegration, BlocksOfEverySizeComeBackInOrder) {
    const std::int32_t pid = start_worker();
    for (std::size_t size : {4u, 17u, 1023u, 1024u, 5000u, (1u << 20) + 3u, 9u << 20}) {
        SCOPED_TRACE(size);
        expect_echo(pid, pattern(size, static_cast<std::uint8_t>(size)));
    }
    // Several blocks in flight come out one per call, never merged or split.
    const bytes blocks[] = {pattern(40, 1), pattern(2000, 2), pattern(6, 3)};
    for (const bytes& b : blocks) {
        ASSERT_EQ(tirmrtWorkerSend(pid, b.data(), static_cast<std::uint32_t>(b.size()), k_wait_ms),
                  k_ok);
    }
    for (const bytes& b : blocks) {
        bytes back(4096);
        std::uint32_t received = 0;
        ASSERT_EQ(tirmrtWorkerRecv(pid, back.data(), 4096, &received, k_wait_ms), k_ok);
        back.resize(received);
        EXPECT_EQ(back, b);
    }
    EXPECT_EQ(tirmrtKillWorker(pid), k_ok);
    const bytes after = pattern(8, 9);
    EXPECT_EQ(tirmrtWorkerSend(pid, after.data(), 8, k_wait_ms), k_no_process);
    EXPECT_EQ(tirmrtKillWorker(pid), k_no_process);
}

TEST_F(UsrworkIntegration, BlocksWithTheCopyWordsArePlainData) {
    const std::int32_t pid = start_worker();
    for (std::uint32_t word : {0x41050100u, 0x41060100u}) {
        for (std::size_t size : {57u, 4096u}) {
            bytes block = pattern(size, 5);
            std::memcpy(block.data(), &word, sizeof(word));
            SCOPED_TRACE(size);
            expect_echo(pid, block);
        }
    }
    EXPECT_EQ(tirmrtKillWorker(pid), k_ok);
}

TEST_F(UsrworkIntegration, ReceiveLimits) {
    const std::int32_t pid = start_worker();
    std::uint8_t buffer[16] = {};
    std::uint32_t received = 99;
    EXPECT_EQ(tirmrtWorkerRecv(pid, buffer, sizeof(buffer), &received, 0), k_timeout);
    EXPECT_EQ(received, 0u);

    // A block larger than the buffer: its head is copied, its length told, and
    // the next call gets the next block.
    const bytes ten = pattern(10, 1);
    const bytes next = pattern(5, 2);
    ASSERT_EQ(tirmrtWorkerSend(pid, ten.data(), 10, k_wait_ms), k_ok);
    ASSERT_EQ(tirmrtWorkerSend(pid, next.data(), 5, k_wait_ms), k_ok);
    EXPECT_EQ(tirmrtWorkerRecv(pid, buffer, 4, &received, k_wait_ms), k_small_buffer);
    EXPECT_EQ(received, 10u);
    EXPECT_EQ(std::memcmp(buffer, ten.data(), 4), 0);
    EXPECT_EQ(tirmrtWorkerRecv(pid, buffer, sizeof(buffer), &received, k_wait_ms), k_ok);
    EXPECT_EQ(bytes(buffer, buffer + received), next);

    // Blocks under the transport's 4-byte minimum are not sent.
    EXPECT_EQ(tirmrtWorkerSend(pid, buffer, 3, k_wait_ms), k_short_send);
    EXPECT_EQ(tirmrtKillWorker(pid), k_ok);
}

TEST_F(UsrworkIntegration, BadArgumentsAreRefusedBeforeTheCard) {
    const std::int32_t pid = start_worker();
    const std::uint64_t answers = card_state(1).answers;
    std::uint8_t buffer[8] = {};
    struct {
        const char* what;
        tirmrtStatus status;
        tirmrtStatus expected;
    } const cases[] = {
        {"exec without path", tirmrtExecWorker(nullptr, nullptr, nullptr, nullptr), k_nil},
        {"kill pid 0", tirmrtKillWorker(0), k_no_process},
        {"send pid 0", tirmrtWorkerSend(0, buffer, 8, 0), k_no_process},
        {"send no data", tirmrtWorkerSend(pid, nullptr, 8, 0), k_nil},
        {"send size 0", tirmrtWorkerSend(pid, buffer, 0, 0), k_nil},
        {"recv pid 0", tirmrtWorkerRecv(0, buffer, 8, nullptr, 0), k_no_process},
        {"recv no buffer", tirmrtWorkerRecv(pid, nullptr, 8, nullptr, 0), k_nil},
        {"recv size 0", tirmrtWorkerRecv(pid, buffer, 0, nullptr, 0), k_nil},
        {"send unknown pid", tirmrtWorkerSend(pid + 1, buffer, 8, 0), k_no_process},
        // A pid this process did not start is never killed.
        {"kill foreign pid", tirmrtKillWorker(pid + 1), k_no_process},
        {"kill card service", tirmrtKillWorker(1), k_no_process},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, c.expected) << c.what;
    }
    EXPECT_EQ(card_state(1).answers, answers);
    EXPECT_EQ(tirmrtKillWorker(pid), k_ok);
}

TEST_F(UsrworkIntegration, KillEndsAWaitingReceive) {
    const std::int32_t pid = start_worker();
    tirmrtStatus waited = k_ok;
    std::thread reader([&] {
        std::uint8_t buffer[8];
        waited = tirmrtWorkerRecv(pid, buffer, sizeof(buffer), nullptr, -1);
    });
    // The reader may start its wait before or after the kill; either way it ends.
    EXPECT_EQ(tirmrtKillWorker(pid), k_ok);
    reader.join();
    EXPECT_TRUE(waited == k_timeout || waited == k_no_process) << std::hex << waited;
}

TEST_F(UsrworkIntegration, FewerThanFourUserPortsFailTheStart) {
    namespace abi = tirm::driver;
    tirm::sim::driver::instance().set_answer_hook(
        [](std::uint32_t code, std::uint8_t* answer, std::size_t size) {
            abi::usr_port_request r;
            if (code != abi::IOC_TM_PORT_REQUEST || size < sizeof(r)) {
                return 0;
            }
            std::memcpy(&r, answer, sizeof(r));
            if (r.kind == abi::k_usr_ports_request) {
                r.count = 3;
                r.ports[3] = 0;
                std::memcpy(answer, &r, sizeof(r));
            }
            return 0;
        });
    std::int32_t pid = 0;
    const std::uint64_t answers = card_state(1).answers;
    EXPECT_EQ(tirmrtExecWorker("/opt/worker", nullptr, nullptr, &pid), k_card_failed);
    tirm::sim::driver::instance().set_answer_hook({});
    EXPECT_EQ(pid, 0);
    EXPECT_EQ(card_state(1).answers, answers);
}

class UsrworkTwoCards : public tirm::rt::integration::two_cards {};

// Both cards number their workers alike: each call reaches the worker of the
// calling thread's card, and a kill reaches the worker's own card.
TEST_F(UsrworkTwoCards, EqualPidsOnTwoCardsStayApart) {
    ASSERT_EQ(tirmrtSetDevice(1), k_ok);
    const std::int32_t first = start_worker();
    ASSERT_EQ(tirmrtSetDevice(2), k_ok);
    const std::int32_t second = start_worker();
    ASSERT_EQ(first, second);

    expect_echo(second, pattern(100, 1));
    EXPECT_EQ(tirmrtKillWorker(second), k_ok);
    // Card 1's worker is the only one of that pid now, reached from card 2 too.
    expect_echo(first, pattern(3000, 2));
    EXPECT_EQ(tirmrtKillWorker(first), k_ok);
    EXPECT_EQ(tirmrtKillWorker(first), k_no_process);
}

// A worker whose card goes offline is lost with it. Cards that come back
// number their workers anew: the pid they give again names the new worker, on
// the lost one's card and on another, and the lost one neither stands in for
// it nor takes its ports when it goes.
TEST_F(UsrworkTwoCards, ALostWorkersPidNamesTheNextWorkerGivenIt) {
    ASSERT_EQ(tirmrtSetDevice(1), k_ok);
    const std::int32_t lost = start_worker();
    ASSERT_TRUE(tirm::sim::driver::instance().set_link_alive(1, false));
    const std::uint8_t byte = 1;
    EXPECT_TRUE(tirm::test::eventually(
        [&] { return tirmrtWorkerSend(lost, &byte, 1, k_wait_ms) == k_offline; }));
    ASSERT_EQ(tirmFinalize(), k_ok);
    ASSERT_TRUE(tirm::sim::driver::instance().set_link_alive(1, true));
    tirm::sim::driver::instance().set_card_launcher(tirm::sim::card::start);
    ASSERT_EQ(tirmInit(nullptr), k_ok);

    ASSERT_EQ(tirmrtSetDevice(2), k_ok);
    const std::int32_t on_another = start_worker();
    ASSERT_EQ(on_another, lost);
    // From the lost one's card too: the pid names one worker now.
    ASSERT_EQ(tirmrtSetDevice(1), k_ok);
    expect_echo(on_another, pattern(100, 1));
    const std::int32_t on_its_card = start_worker();
    ASSERT_EQ(on_its_card, lost);
    expect_echo(on_its_card, pattern(3000, 2));
    EXPECT_EQ(tirmrtKillWorker(on_its_card), k_ok);
    ASSERT_EQ(tirmrtSetDevice(2), k_ok);
    EXPECT_EQ(tirmrtKillWorker(on_another), k_ok);
}

// A kill goes to the worker's own card only: while that card is closed the
// worker stays, and no other card is asked.
TEST_F(UsrworkTwoCards, AKillWaitsForTheWorkersCard) {
    ASSERT_EQ(tirmrtSetDevice(2), k_ok);
    const std::int32_t pid = start_worker();
    ASSERT_EQ(tirmrtSetDevice(1), k_ok);
    ASSERT_EQ(tirmrtResetDevice(2), k_ok);
    const std::uint64_t answers = card_state(1).answers;
    EXPECT_EQ(tirmrtKillWorker(pid), k_not_actived);
    EXPECT_EQ(card_state(1).answers, answers);
    ASSERT_EQ(tirmrtSetDevice(2), k_ok);
    expect_echo(pid, pattern(32, 6));
    EXPECT_EQ(tirmrtKillWorker(pid), k_ok);
}

TEST_F(UsrworkTwoCards, AThreadWithoutContextGetsTheLookUpStatus) {
    tirmrtStatus exec = k_ok;
    tirmrtStatus transfer = k_ok;
    std::thread([&] {
        exec = tirmrtExecWorker("/opt/worker", nullptr, nullptr, nullptr);
        transfer = tirmrtTransferFile("a.bin", nullptr, TIRM_FILE_TRANSFER_REMOVE_FROM_DEVICE);
    }).join();
    EXPECT_EQ(exec, k_unbound);
    EXPECT_EQ(transfer, k_unbound);
}

}  // namespace
}  // namespace usrwork_tests
