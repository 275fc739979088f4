// Loading a DSP image: the file read whole on the host, card memory for the
// time of the call, the copy to the card, the command with the card address
// and the length, and the card memory freed on every way out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsp.h"
#include "fake_runtime.h"
#include "tirm_dsp.h"
#include "tirm_rt/memory.h"

namespace tirm::native_test {
namespace {

// The literals do not fit a signed 32-bit integer, so they are cast to the type the exports
// return; the copy status stays unsigned, as the fake runtime takes it.
constexpr std::int32_t k_image = static_cast<std::int32_t>(0x81340701);
constexpr std::int32_t k_no_memory = static_cast<std::int32_t>(0x81300707);
constexpr std::uint32_t k_copy_failed = 0x8030050b;

class dsp_image : public ::testing::Test {
  protected:
    void SetUp() override {
        fake() = {};
        answer_with({param(std::int32_t{0})});
        // The folder is named after the running test, so tests of this fixture that run side by
        // side do not share an image.bin.
        m_dir = std::filesystem::path(::testing::TempDir()) /
                ("tirm_dsp_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string file_with(const std::string& content) const {
        const std::string path = (m_dir / "image.bin").string();
        // The stream is a temporary: it is flushed and closed at the end of this line, before the
        // path is handed to the code that reads it.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string missing() const { return (m_dir / "missing.bin").string(); }
    std::string folder() const { return m_dir.string(); }

    // Nothing reached the card's memory or the card.
    static void expect_untouched_card() {
        EXPECT_TRUE(fake().allocations.empty());
        EXPECT_TRUE(fake().copies.empty());
        EXPECT_TRUE(fake().sent.empty());
    }

    std::filesystem::path m_dir;
};

TEST_F(dsp_image, a_file_that_cannot_be_read_or_is_empty_is_refused_before_the_card) {
    const struct {
        const char* what;
        std::string path;
        std::string line;
    } cases[] = {
        {"missing", missing(), "load " + missing() + " failed"},
        {"a folder", folder(), "load " + folder() + " failed"},
        {"empty", file_with(""), file_with("") + " is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake() = {};
        log_capture log;
        EXPECT_EQ(TIRM_DSP_LoadBin(0, c.path.c_str(), 0), k_image);
        expect_untouched_card();
        EXPECT_TRUE(log.has("dsp", "TM_DSP_LoadBin", c.line));
    }
}

TEST_F(dsp_image, an_image_is_copied_to_card_memory_that_lives_until_the_answer) {
    const std::string content =
        "\x7f"
        "DSP image\0bytes";
    const std::string path = file_with(content);
    // Read before the load, because an allocation may move it on; it is the address the fake hands
    // out next.
    const std::uint64_t address = fake().next_address;
    // The card answers while the image is still in its memory.
    std::size_t frees_seen_by_card = 1;
    // The count starts at 1, so the 0 expected below also proves that this function ran.
    fake().card = [&](const bytes& package) {
        frees_seen_by_card = fake().frees.size();
        return native_answer(package, {param(std::int32_t{-9})});
    };
    // -9 is the card's own return code and comes back unchanged. The call itself has gone through,
    // so the memory is freed just as after a 0.
    EXPECT_EQ(TIRM_DSP_LoadBin(3, path.c_str(), 0x55), -9);

    ASSERT_EQ(fake().allocations.size(), 1u);
    EXPECT_EQ(fake().allocations[0].size, content.size());
    EXPECT_EQ(fake().allocations[0].policy, 0u);
    ASSERT_EQ(fake().copies.size(), 1u);
    EXPECT_EQ(fake().copies[0].dst, address);
    EXPECT_EQ(fake().copies[0].kind, static_cast<std::uint32_t>(TIRM_MEMCPY_HOST_TO_DEVICE));
    EXPECT_EQ(fake().copies[0].data, bytes(content.begin(), content.end()));

    ASSERT_EQ(fake().sent.size(), 1u);
    const sent_call c = call_of(fake().sent[0]);
    EXPECT_EQ(c.api, pkg::native::DSP_API::TM_DSP_LoadBin);
    // The record is the length as a 64-bit integer followed by 16 zero bytes. It goes as the third
    // parameter, after the first argument and the card address.
    const std::string record =
        param(static_cast<std::int64_t>(content.size())) + std::string(16, '\0');
    EXPECT_EQ(c.params, (std::vector<std::string>{param(std::int32_t{3}), param(address), record,
                                                  param(std::int32_t{0x55})}));

    EXPECT_EQ(frees_seen_by_card, 0u);
    EXPECT_EQ(fake().frees, std::vector<std::uint64_t>{address})
        << "freed after the answer, whatever the card's return code";
}

TEST_F(dsp_image, card_memory_is_freed_when_the_copy_or_the_call_fails) {
    const std::string path = file_with("image");
    const std::uint64_t address = fake().next_address;
    // The copy fails after the allocation, so the one address must be freed though no package was
    // sent. The status of the copy is returned as it is.
    fake().memcpy_status = k_copy_failed;
    log_capture log;
    EXPECT_EQ(TIRM_DSP_LoadBin(0, path.c_str(), 0), static_cast<std::int32_t>(k_copy_failed));
    EXPECT_TRUE(fake().sent.empty());
    EXPECT_EQ(fake().frees, std::vector<std::uint64_t>{address});
    EXPECT_TRUE(log.has("dsp", "TM_DSP_LoadBin", "memcpy dsp bin from host to device failed"));

    // A second reset within the test: the folder exists already, which create_directories accepts,
    // and the image stays, so path is still good. The fake's addresses start over too, so address
    // still holds.
    SetUp();
    fake().wait_status = 0x80300405;
    EXPECT_EQ(TIRM_DSP_LoadBin(0, path.c_str(), 0), static_cast<std::int32_t>(0x80300405));
    EXPECT_EQ(fake().frees, std::vector<std::uint64_t>{address});
}

TEST_F(dsp_image, no_card_memory_ends_the_load_with_the_allocation_status) {
    const std::string path = file_with("image");
    // This status is replaced by k_no_memory, unlike that of a failed copy, which passes through.
    fake().malloc_status = 0x8030050c;
    log_capture log;
    EXPECT_EQ(TIRM_DSP_LoadBin(0, path.c_str(), 0), k_no_memory);
    EXPECT_TRUE(fake().copies.empty());
    EXPECT_TRUE(fake().sent.empty());
    EXPECT_TRUE(fake().frees.empty()) << "nothing to free";
    EXPECT_TRUE(log.has("dsp", "TM_DSP_LoadBin", "malloc device memory for dsp bin failed"));
}

// The stream has 3 bytes: asking for 5 must fail although some arrived, while asking for 3
// succeeds. The second read takes a new stream because the first is at its end.
TEST(dsp_image_read, an_image_that_arrives_short_is_not_read_whole) {
    std::istringstream three("abc");
    std::uint8_t buffer[8] = {};
    EXPECT_FALSE(dsp::read_whole(three, buffer, 5));
    std::istringstream again("abc");
    EXPECT_TRUE(dsp::read_whole(again, buffer, 3));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 3), "abc");
}

}  // namespace
}  // namespace tirm::native_test
