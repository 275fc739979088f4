// The card log dump against a simulated card: the archive lands in the
// caller's folder, made with its parents, and never through a symbolic link.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tirm/test/sim_fixture.h"

namespace tirm::rt::integration {
namespace {

namespace fs = std::filesystem;

// Runs tirmrtLog against simulated cards and inspects what it leaves on disk: the file's name, its
// gzip and tar form, and the logs listed in it. The log_dump fixture gives each test an empty
// folder and makes card 1 current, so the expected names begin with dev1_. The failure tests put a
// plain file or a symbolic link in the way and check that it is still there, unchanged, after the
// call. The last test has two threads dump two cards into one folder, each on its own context.
constexpr std::int32_t k_all_logs = -1;
constexpr std::int32_t k_kernel_log = 0x20;
constexpr const char* k_archive = "dev1_tirm.log.tgz";

std::string read_file(const fs::path& file) {
    // Binary mode keeps the archive's bytes as they are. A file that cannot be opened reads as an
    // empty string.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The members of a gzip-compressed tar archive, one per line, as tar lists them.
std::string list_archive(const fs::path& file) {
    // The quotes keep a path with spaces in one piece, and 2>&1 puts tar's error messages into the
    // listing, so a broken archive shows up in the comparison.
    const std::string command = "tar -tzf '" + file.string() + "' 2>&1";
    std::string listing;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        // fgets hands over at most 255 characters at a time; a longer line arrives in pieces that
        // join up again here.
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            listing += buffer;
        }
        pclose(pipe);
    }
    return listing;
}

bool have_tar() {
    return std::system("tar --version > /dev/null 2>&1") == 0;
}

class log_dump : public one_card {
  protected:
    void SetUp() override {
        one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
        // The process id keeps test processes that run side by side out of each other's folder;
        // the removal below clears what an earlier process with the same id left.
        folder = fs::temp_directory_path() / ("tirm_log_dump_" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        fs::remove_all(folder);
        one_card::TearDown();
    }
    fs::path folder;
};

TEST_F(log_dump, NestedFolderIsMadeWithOrWithoutTrailingSlash) {
    const fs::path nested = folder / "out" / "logs";
    for (const std::string& path : {nested.string(), nested.string() + "/"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(tirmrtLog(k_all_logs, 0, path.c_str()), TIRM_SUCC);
        ASSERT_TRUE(fs::is_regular_file(nested / k_archive));
        // Both rounds write to the same folder, so the count of 1 also shows that the second dump
        // replaced the first and left no other file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(nested), fs::directory_iterator()), 1);
    }
    const std::string archive = read_file(nested / k_archive);
    ASSERT_GE(archive.size(), 2u);
    EXPECT_EQ(archive.substr(0, 2), "\x1f\x8b");
    if (have_tar()) {
        EXPECT_EQ(list_archive(nested / k_archive),
                  "var/log/tirm_daemon.log\nvar/log/tirm_worker.log\nvar/log/syslog\n"
                  "var/log/kern.log\n");
    }
}

// The tar archive of the logs is mostly zero padding: compressed, the gzip
// member is smaller than the tar it holds (its trailer's last four bytes give
// that size, little-endian).
TEST_F(log_dump, ArchiveIsCompressed) {
    ASSERT_EQ(tirmrtLog(k_all_logs, 0, folder.c_str()), TIRM_SUCC);
    const std::string archive = read_file(folder / k_archive);
    // 18 bytes are the fixed parts of a gzip member, a 10-byte header and an 8-byte trailer, so
    // the reads from the end below stay in range.
    ASSERT_GE(archive.size(), 18u);
    std::uint32_t tar_size = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast to unsigned char keeps a byte of 0x80 or more from turning negative where char
        // is signed. Trailer bytes 00 28 00 00 give 0x28 << 8, which is 10240.
        tar_size |= std::uint32_t{static_cast<unsigned char>(archive[archive.size() - 4 + i])}
                    << (8 * i);
    }
    EXPECT_GE(tar_size, 4 * 512u + 1024u) << "four files, each a header and content";
    EXPECT_LT(archive.size(), tar_size);
}

TEST_F(log_dump, TypeSelectsTheLogs) {
    ASSERT_EQ(tirmrtLog(k_kernel_log, 0, folder.c_str()), TIRM_SUCC);
    if (have_tar()) {
        EXPECT_EQ(list_archive(folder / k_archive), "var/log/kern.log\n");
    }
    // Nothing selected: the card sends no archive, and an empty file is written.
    ASSERT_EQ(tirmrtLog(0x40, 0, folder.c_str()), TIRM_SUCC);
    ASSERT_TRUE(fs::is_regular_file(folder / "dev1_"));
    EXPECT_EQ(fs::file_size(folder / "dev1_"), 0u);
}

TEST_F(log_dump, NullPathWritesIntoTheCurrentFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    const tirmrtStatus ret = tirmrtLog(k_all_logs, 0, nullptr);
    // The current folder belongs to the whole process, so it is put back before the checks and
    // before TearDown removes the folder.
    fs::current_path(before);
    EXPECT_EQ(ret, TIRM_SUCC);
    EXPECT_TRUE(fs::is_regular_file(folder / k_archive));
}

TEST_F(log_dump, PlainFileAsFolderIsReportedNotReplaced) {
    const fs::path file = folder / "plain";
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the dump starts.
    std::ofstream(file) << "kept";
    EXPECT_EQ(tirmrtLog(k_all_logs, 0, file.c_str()), 0x80300881u);
    EXPECT_EQ(read_file(file), "kept");
}

TEST_F(log_dump, SymbolicLinkAtTheFileNameIsNotFollowed) {
    const fs::path victim = folder / "victim";
    std::ofstream(victim) << "kept";
    // The link sits at exactly the name the dump writes. An ordinary open for writing would follow
    // it and truncate the victim.
    fs::create_symlink(victim, folder / k_archive);
    EXPECT_EQ(tirmrtLog(k_all_logs, 0, folder.c_str()), 0x80300881u);
    EXPECT_EQ(read_file(victim), "kept");
    EXPECT_TRUE(fs::is_symlink(folder / k_archive));
}

TEST_F(log_dump, FolderThatCannotBeMadeFails) {
    const fs::path file = folder / "plain";
    std::ofstream(file) << "kept";
    // The parent is a plain file, so no folder can be made below it.
    EXPECT_EQ(tirmrtLog(k_all_logs, 0, (file / "sub").c_str()), 0x80300881u);
    EXPECT_EQ(tirmrtLog(k_all_logs, 0, ""), 0x80300881u);
}

using log_dump_two_cards = two_cards;

TEST_F(log_dump_two_cards, CardsDumpAtTheSameTimeUnderTheirOwnIds) {
    // The folder is not created here: both dumps have to make it, possibly at the same moment, and
    // neither may fail because the other was first.
    const fs::path folder =
        fs::temp_directory_path() / ("tirm_log_dump_two_" + std::to_string(getpid()));
    fs::remove_all(folder);
    tirmrtStatus results[2] = {1, 1};
    std::thread dumps[2];
    for (int card = 1; card <= 2; ++card) {
        dumps[card - 1] = std::thread([&results, &folder, card] {
            tirmrtContext context = nullptr;
            results[card - 1] = tirmrtCreateContext(&context, card);
            if (results[card - 1] == TIRM_SUCC) {
                // The dump's status is stored before the clean-up, whose own results are not kept,
                // so a failed dump stays visible.
                results[card - 1] = tirmrtLog(k_all_logs, 0, folder.c_str());
                tirmrtDestroyContext(context);
                tirmrtResetDevice(card);
            }
        });
    }
    for (std::thread& t : dumps) {
        t.join();
    }
    EXPECT_EQ(results[0], TIRM_SUCC);
    EXPECT_EQ(results[1], TIRM_SUCC);
    EXPECT_TRUE(fs::is_regular_file(folder / "dev1_tirm.log.tgz"));
    EXPECT_TRUE(fs::is_regular_file(folder / "dev2_tirm.log.tgz"));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace tirm::rt::integration
