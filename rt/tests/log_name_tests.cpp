// The file name a card gives its log archive must stay one entry of the
// caller's folder.

#include <gtest/gtest.h>

#include <string>

#include "services/log_dump.h"

namespace tirm::rt {
namespace {

TEST(log_name, OnlyPlainNamesOfTheFolderAreKept) {
    struct name_case {
        std::string name;
        bool kept;
    };
    const name_case cases[] = {
        {"tirm.log.tgz", true}, {"", true},
        {"a..b", true},         {"..", false},
        {".", false},           {"../x", false},
        {"/etc/passwd", false}, {"sub/x.tgz", false},
        {"..\\x", false},       {std::string("x\0y", 3), false},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log::is_plain_name(c.name), c.kept);
    }
}

}  // namespace
}  // namespace tirm::rt
