// The package conformance program: googletest's own options only.

#include <gtest/gtest.h>

// The program's global environment: nothing to set up or tear down.
class tirmEnvironment : public testing::Environment {
  public:
    void SetUp() override {}
    void TearDown() override {}
};

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new tirmEnvironment);
    return RUN_ALL_TESTS();
}
