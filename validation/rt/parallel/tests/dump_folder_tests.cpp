// Which folders may take the tensor-parallel program's dumps: the runner's
// own or root's, closed to the writes of others.

#include "dump_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace {

using tirm::validation::dump_folder_refusal;

// Feeds dump_folder_refusal hand-made status records, so no real folder, second user or root
// rights are needed. An empty text means accepted. The last row breaks both rules and expects the
// owner's message, so ownership has to be reported first.
TEST(dump_folder, OnlyTheRunnersOrRootsFolderClosedToOthersTakesTheDumps) {
    struct refusal_case {
        uid_t owner;
        mode_t mode;
        const char* why;
    };
    constexpr uid_t runner = 1000;
    const refusal_case cases[] = {
        {runner, 0700, ""},
        {runner, 0755, ""},
        {0, 0755, ""},
        {runner, 0775, "other users may write to it (mode 0775)"},
        {runner, 0757, "other users may write to it (mode 0757)"},
        {0, 01777, "other users may write to it (mode 1777)"},
        {1001, 0700, "owned by user 1001"},
        {1001, 0777, "owned by user 1001"},
    };
    for (const refusal_case& c : cases) {
        struct stat st {};
        st.st_uid = c.owner;
        // The type bit is set as in a real folder's status, yet the expected texts show permission
        // bits alone, such as 1777.
        st.st_mode = S_IFDIR | c.mode;
        EXPECT_EQ(dump_folder_refusal(st, runner), c.why) << c.owner << " " << std::oct << c.mode;
    }
}

}  // namespace
