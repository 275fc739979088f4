// The file names of the tensor-parallel program: the ranks' model files, the
// files of the verify folder named after what the card reports, and whether a
// verify folder is one of the program's own files.

#include "model_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using tirm::validation::expand_model_paths;
using tirm::validation::is_within;
using tirm::validation::verify_file;
namespace fs = std::filesystem;

// Checks the three path functions against tables of cases, then is_within against real folders.
// The tables need nothing on disk, since their paths may be missing. The last test makes a
// temporary tree with a link and changes the current folder, which the whole process shares, so it
// has to put that back before it ends.
struct paths_case {
    std::string pattern;
    std::size_t ranks;
    std::vector<std::string> names;
};

TEST(model_paths, TheFirstPlaceholderTakesTheRankNumber) {
    const paths_case cases[] = {
        {"m_%d.bin", 3, {"m_0.bin", "m_1.bin", "m_2.bin"}},
        {"m%d_%d", 2, {"m0_%d", "m1_%d"}},
        {"model.bin", 2, {"model.bin", "model.bin"}},
        {"%d", 2, {"0", "1"}},
        {"%", 2, {"%", "%"}},
        {"", 1, {""}},
        {"/m/%s_%d_%x",
         12,
         {"/m/%s_0_%x", "/m/%s_1_%x", "/m/%s_2_%x", "/m/%s_3_%x", "/m/%s_4_%x", "/m/%s_5_%x",
          "/m/%s_6_%x", "/m/%s_7_%x", "/m/%s_8_%x", "/m/%s_9_%x", "/m/%s_10_%x", "/m/%s_11_%x"}},
        {"m_%d.bin", 0, {}},
    };
    for (const paths_case& c : cases) {
        EXPECT_EQ(expand_model_paths(c.pattern, c.ranks), c.names) << c.pattern;
    }
}

TEST(model_paths, VerifyFilesStayInsideTheirFolder) {
    EXPECT_EQ(verify_file("/v", "output_hw", "prob"),
              std::filesystem::path("/v/output_hw/prob.bin"));
    EXPECT_EQ(verify_file("/v", "input", "data.0"), std::filesystem::path("/v/input/data.0.bin"));
    // The last name needs its length of 3: built from the literal alone it would stop at the zero
    // byte and be the valid name "a".
    for (const std::string& name :
         {std::string(), std::string("."), std::string(".."), std::string("../../etc/x"),
          std::string("/etc/passwd"), std::string("a\\b"), std::string("a\0b", 3)}) {
        EXPECT_EQ(verify_file("/v", "output_hw", name), std::nullopt) << name;
    }
}

TEST(model_paths, WithinComparesWholeResolvedComponents) {
    struct within_case {
        const char* path;
        const char* folder;
        bool within;
    };
    // "/v/owner/verify" begins with the text "/v/own" but is another folder, so a plain prefix
    // comparison would fail here.
    const within_case cases[] = {
        {"/v/own", "/v/own", true},
        {"/v/own/", "/v/own", true},
        {"/v/own/verify", "/v/own", true},
        {"/v/own/verify", "/v/own/", true},
        {"/v/own/./verify/../verify", "/v/own", true},
        {"/v/own/../other", "/v/own", false},
        {"/v/owner/verify", "/v/own", false},
        {"/v", "/v/own", false},
        {"/elsewhere", "/v/own", false},
    };
    for (const within_case& c : cases) {
        EXPECT_EQ(is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
    }
}

// A link from outside into the folder leads inside it; a relative path is
// taken from the current folder.
TEST(model_paths, WithinFollowsLinksAndTheCurrentFolder) {
    // mkdtemp writes the generated name over the X's, so the string must be modifiable and is
    // copied into root only afterwards.
    std::string made = (fs::temp_directory_path() / "model_paths.XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    const fs::path root = made;
    fs::create_directories(root / "own" / "verify");
    fs::create_directory_symlink(root / "own", root / "link");
    EXPECT_TRUE(is_within(root / "link" / "verify", root / "own"));
    // "link/other" does not exist, but its link part still resolves, giving "own/other", a sibling
    // of "own/verify".
    EXPECT_FALSE(is_within(root / "own" / "verify", root / "link" / "other"));
    const fs::path before = fs::current_path();
    fs::current_path(root / "own");
    EXPECT_TRUE(is_within("verify", root / "own"));
    // From "own", ".." is root, the parent of the folder and so not within it.
    EXPECT_FALSE(is_within("..", root / "own"));
    // Restored before the removal, so that the process is not left standing in a deleted folder.
    fs::current_path(before);
    fs::remove_all(root);
}

}  // namespace
