// Whole files between the host and a simulated card, and the card's sandbox.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tirm/os/runtime_folder.h"
#include "tirm/test/sim_fixture.h"
#include "tirm_rt.h"

namespace file_transfer_tests {
namespace {

namespace fs = std::filesystem;

constexpr tirmrtStatus k_ok = 0;
constexpr tirmrtStatus k_nil = 0x80300c02;
constexpr tirmrtStatus k_too_large = 0x80300c03;
// Stands for every refusal by the card in these tests: a file that is gone, a policy it does not
// know, a path out of the sandbox.
constexpr tirmrtStatus k_card_failed = 0x80300c0c;
constexpr tirmrtStatus k_host_file = 0x80300c81;
constexpr tirmrtStatus k_empty = 0x80300c82;
constexpr tirmrtStatus k_same_path = 0x80300c84;

constexpr std::int32_t k_to_card = TIRM_FILE_TRANSFER_FROM_HOST_TO_DEVICE;
constexpr std::int32_t k_to_host = TIRM_FILE_TRANSFER_FROM_DEVICE_TO_HOST;
constexpr std::int32_t k_within = TIRM_FILE_TRANSFER_WITHIN_DEVICE;
constexpr std::int32_t k_remove = TIRM_FILE_TRANSFER_REMOVE_FROM_DEVICE;

// Byte i is i * 13 + seed, cut to its low eight bits: seed 1 gives 1, 14, 27. As 13 is odd, 256
// bytes in a row hold every value once, zero and line ends included.
std::string pattern(std::size_t size, char seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>(i * 13 + seed);
    }
    return out;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// transfer opens it.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The iterators take raw bytes and skip no white space. A file that cannot be opened reads as an
// empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a new host folder, but the card's files outlive a test, so a card path may
// already exist when a test starts.
class FileTransferIntegration : public tirm::rt::integration::one_card {
  protected:
    void SetUp() override {
        tirm::rt::integration::one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(1), k_ok);
        // mkdtemp overwrites the X's in place, so it needs a writable string; host_ takes the name
        // only once the folder exists.
        std::string name = (fs::temp_directory_path() / "tirm-transfer-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        host_ = name;
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp; host_ is then still empty and nothing is
        // removed.
        fs::remove_all(host_);
        tirm::rt::integration::one_card::TearDown();
    }

    // The folder that holds card 1's files, in the cards folder of the user's
    // runtime folder.
    static fs::path card_sandbox() {
        // The process id keeps out folders of other processes, and the closing dash keeps 412 from
        // matching 4120.
        const std::string prefix = "tirm-card1-" + std::to_string(getpid()) + "-";
        const fs::path cards = fs::path(tirm::os::user_runtime_folder()) / "cards";
        for (const auto& entry : fs::directory_iterator(cards)) {
            // With start position 0, rfind can only match at the front, so this is a "starts with"
            // test.
            if (entry.path().filename().string().rfind(prefix, 0) == 0) {
                return entry.path();
            }
        }
        return {};
    }

    tirmrtStatus to_card(const std::string& content, const char* card_path) {
        write_file(host_ / "source.bin", content);
        return tirmrtTransferFile((host_ / "source.bin").c_str(), card_path, k_to_card);
    }

    fs::path host_;
};

TEST_F(FileTransferIntegration, FilesTravelBothWaysAndMoveOnTheCard) {
    // The rounds reuse the same paths, so from the second on each transfer to a file still present
    // must replace content of another size.
    for (std::size_t size : {1u, 1000u, 3u << 20}) {
        SCOPED_TRACE(size);
        const std::string content = pattern(size, static_cast<char>(size));
        ASSERT_EQ(to_card(content, "in/a.bin"), k_ok);
        ASSERT_EQ(tirmrtTransferFile("in/a.bin", "in/deeper/b.bin", k_within), k_ok);
        const fs::path back = host_ / "out" / "sub" / "result.bin";
        ASSERT_EQ(tirmrtTransferFile("in/deeper/b.bin", back.c_str(), k_to_host), k_ok);
        EXPECT_EQ(read_file(back), content);
        // Success here also shows that the transfer within the card copied in/a.bin and left the
        // source in place.
        ASSERT_EQ(tirmrtTransferFile("in/a.bin", nullptr, k_remove), k_ok);
        EXPECT_EQ(tirmrtTransferFile("in/a.bin", back.c_str(), k_to_host), k_card_failed);
    }
    // A relative destination without a folder is written where it stands.
    const fs::path earlier = fs::current_path();
    // The working folder belongs to the whole process, so the check that follows is an EXPECT: a
    // failure still reaches the line that restores it.
    fs::current_path(host_);
    EXPECT_EQ(tirmrtTransferFile("in/deeper/b.bin", "plain.bin", k_to_host), k_ok);
    fs::current_path(earlier);
    EXPECT_TRUE(fs::is_regular_file(host_ / "plain.bin"));
}

TEST_F(FileTransferIntegration, RefusalsOnTheHost) {
    write_file(host_ / "empty.bin", "");
    // Sparse: one request never carries 1 GiB, so nothing of it is read.
    write_file(host_ / "huge.bin", "");
    fs::resize_file(host_ / "huge.bin", std::uintmax_t{1} << 30);
    write_file(host_ / "blocker", "a file where a folder should be");
    ASSERT_EQ(to_card("data", "kept.bin"), k_ok);
    // Taken after kept.bin went over, so any later change in the count means that a refused call
    // reached the card.
    const std::uint64_t answers = card_state(1).answers;
    const std::string missing = (host_ / "missing.bin").string();
    const std::string empty = (host_ / "empty.bin").string();
    const std::string huge = (host_ / "huge.bin").string();
    // The order of checks shows in the rows: a null destination wins over a missing source file,
    // and /data/A.bin equals /data/a.bin because case is ignored.
    struct {
        const char* src;
        const char* dst;
        std::int32_t policy;
        tirmrtStatus expected;
    } const before_the_card[] = {
        {nullptr, "x.bin", k_to_card, k_nil},
        {missing.c_str(), nullptr, k_to_card, k_nil},
        {"x.bin", nullptr, k_within, k_nil},
        {missing.c_str(), "x.bin", k_to_card, k_host_file},
        {host_.c_str(), "x.bin", k_to_card, k_host_file},
        {empty.c_str(), "x.bin", k_to_card, k_empty},
        {huge.c_str(), "x.bin", k_to_card, k_too_large},
        {"/data/A.bin", "/data/a.bin", k_within, k_same_path},
    };
    for (const auto& c : before_the_card) {
        EXPECT_EQ(tirmrtTransferFile(c.src, c.dst, c.policy), c.expected)
            << (c.src ? c.src : "null") << " -> " << (c.dst ? c.dst : "null");
    }
    EXPECT_EQ(card_state(1).answers, answers);

    // A host folder that cannot be made fails the call after the card answered.
    const fs::path blocked = host_ / "blocker" / "sub" / "x.bin";
    // kept.bin is on the card, so only the host side can fail: no folder can be made below
    // blocker, a regular file.
    EXPECT_EQ(tirmrtTransferFile("kept.bin", blocked.c_str(), k_to_host), k_host_file);
    // A write that fails is reported, not taken for a complete file.
    EXPECT_EQ(tirmrtTransferFile("kept.bin", "/dev/full", k_to_host), k_host_file);
    // A policy the host does not know goes to the card, which refuses it.
    EXPECT_EQ(tirmrtTransferFile("kept.bin", "other.bin", 7), k_card_failed);
}

TEST_F(FileTransferIntegration, PathsThatLeaveTheSandboxAreRefused) {
    const fs::path sandbox = card_sandbox();
    ASSERT_FALSE(sandbox.empty());
    EXPECT_EQ(fs::status(sandbox).permissions() & fs::perms::all, fs::perms::owner_all);
    const fs::path outside = host_ / "outside";
    fs::create_directory(outside);
    write_file(outside / "secret.bin", "secret");
    // The card keeps its files for the whole process.
    fs::remove(sandbox / "dirlink");
    // Removes the link itself, not its target; creating a link over an existing one would throw.
    fs::remove(sandbox / "filelink");
    fs::create_directory_symlink(outside, sandbox / "dirlink");
    fs::create_symlink(outside / "secret.bin", sandbox / "filelink");

    // "a/../.." ends in the sandbox's parent, from where the relative path leads on: from
    // /run/cards to /tmp/h/outside it is ../../tmp/h/outside.
    const std::string climbing =
        "a/../../" + fs::relative(outside, sandbox.parent_path()).string() + "/new.bin";
    const std::string escapes[] = {"/../new.bin", "../new.bin", climbing, "dirlink/new.bin",
                                   "filelink"};
    const fs::path back = host_ / "back.bin";
    for (const std::string& path : escapes) {
        SCOPED_TRACE(path);
        EXPECT_EQ(to_card("intruder", path.c_str()), k_card_failed);
        EXPECT_EQ(tirmrtTransferFile(path.c_str(), back.c_str(), k_to_host), k_card_failed);
    }
    // This file does exist behind the link, so the refusal cannot come from a missing file.
    EXPECT_EQ(tirmrtTransferFile("dirlink/secret.bin", back.c_str(), k_to_host), k_card_failed);
    EXPECT_EQ(tirmrtTransferFile("dirlink/secret.bin", nullptr, k_remove), k_card_failed);
    EXPECT_FALSE(fs::exists(back));
    EXPECT_FALSE(fs::exists(outside / "new.bin"));
    // Unchanged content shows that nothing was written through filelink or removed through
    // dirlink.
    EXPECT_EQ(read_file(outside / "secret.bin"), "secret");

    // An absolute card path names a file of the card's own root, the sandbox.
    const std::string absolute = (outside / "new.bin").string();
    EXPECT_EQ(to_card("inside", absolute.c_str()), k_ok);
    EXPECT_FALSE(fs::exists(outside / "new.bin"));
    // relative_path drops the leading slash, as joining an absolute path would replace the
    // sandbox: /tmp/h/outside/new.bin is looked up as tmp/h/outside/new.bin below it.
    EXPECT_EQ(read_file(sandbox / fs::path(absolute).relative_path()), "inside");
}

}  // namespace
}  // namespace file_transfer_tests
