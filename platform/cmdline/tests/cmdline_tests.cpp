/*
 * Exercises the option parser through its public interface, using one shared fixture that declares
 * five options of different kinds. Most tests feed argument lists through a helper that supplies
 * the program name, then compare the values, error texts or usage text exactly. Tests of the parse
 * that ends the program run it in child processes and match exit status and standard error, while
 * its status-returning form is checked in the same process. GoogleTest builds a new fixture for
 * each test, so declarations and values do not carry over between tests, only between lines parsed
 * inside one.
 */
#include "cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The options of a program like the multi-card ones: a required number with a
// range, a string, an optional signed number with a range, a plain number.
class cmdline_test : public ::testing::Test {
  protected:
    void SetUp() override {
        // The bounds are int literals; add converts them to the option's type, here unsigned int.
        options.add<unsigned int>("world-size", 'w', "world size", true, 2, cmdline::range(2, 4));
        options.add<std::string>("model", 'm', "model path", false, "");
        options.add<int>("group", 'g', "group index", false, 0, cmdline::range(-1, 32));
        options.add<unsigned long>("size", 'z', "chunk size", false, 0x100000);
        options.add("verbose", 'v', "say more");
    }

    // Takes the arguments without the program name and puts one with directories in front, so the
    // usage test also covers cutting it down to "prog". No null pointer ends the array; the parser
    // goes by the count.
    bool parse(std::vector<const char*> args) {
        args.insert(args.begin(), "/opt/bin/prog");
        return options.parse(static_cast<int>(args.size()), args.data());
    }

    cmdline::parser options;
};

TEST_F(cmdline_test, AcceptedLinesGiveTheirValues) {
    // One line mixes the accepted forms: separate value, value joined to the letter, '=' with a
    // negative number, hexadecimal, and a flag. 0x200 is 512.
    ASSERT_TRUE(parse({"--world-size", "3", "-mnet_%d.bin", "--group=-1", "-z", "0x200", "-v"}))
        << options.error_full();
    EXPECT_EQ(options.get<unsigned int>("world-size"), 3u);
    EXPECT_EQ(options.get<std::string>("model"), "net_%d.bin");
    EXPECT_EQ(options.get<int>("group"), -1);
    EXPECT_EQ(options.get<unsigned long>("size"), 0x200ul);
    EXPECT_TRUE(options.exist("verbose"));
    EXPECT_TRUE(options.exist("group"));
}

TEST_F(cmdline_test, OptionsNotGivenKeepTheirDefaults) {
    // Only the required option is given, since without it the line would be refused.
    ASSERT_TRUE(parse({"-w4"}));
    EXPECT_EQ(options.get<unsigned int>("world-size"), 4u);
    EXPECT_EQ(options.get<std::string>("model"), "");
    EXPECT_EQ(options.get<int>("group"), 0);
    EXPECT_EQ(options.get<unsigned long>("size"), 0x100000ul);
    EXPECT_FALSE(options.exist("verbose"));
    EXPECT_FALSE(options.exist("size"));
}

TEST_F(cmdline_test, RangesIncludeBothBounds) {
    EXPECT_TRUE(parse({"-w", "2", "-g", "32"}));
    // The same parser reads a second line, so this also relies on the given marks being reset;
    // otherwise -w would count as given twice. "-1" is consumed as the value of -g and never
    // looked up as a letter.
    EXPECT_TRUE(parse({"-w", "4", "-g", "-1"}));
}

// One table row: the arguments after the program name, and the exact text expected from error.
struct refused_line {
    std::vector<const char*> args;
    std::string error;
};

TEST_F(cmdline_test, RefusedLinesNameTheirFirstError) {
    // Numbers too large or too small for 64 bits are reported as invalid, not out of range,
    // because reading fails before the option's own range is looked at. A value such as 5 for
    // --world-size is read well and fails only the range.
    const refused_line lines[] = {
        {{"-w", "5"}, "option value is out of range: --world-size=5 (accepted 2 to 4)"},
        {{"-w", "1"}, "option value is out of range: --world-size=1 (accepted 2 to 4)"},
        {{"-w", "3", "-g", "33"}, "option value is out of range: --group=33 (accepted -1 to 32)"},
        {{"-w", "abc"}, "option value is invalid: --world-size=abc"},
        {{"-w", "3x"}, "option value is invalid: --world-size=3x"},
        {{"-w", "-3"}, "option value is invalid: --world-size=-3"},
        {{"-w", "0x0x3"}, "option value is invalid: --world-size=0x0x3"},
        {{"-w", "0x"}, "option value is invalid: --world-size=0x"},
        {{"-w", " 3"}, "option value is invalid: --world-size= 3"},
        {{"-w", ""}, "option value is invalid: --world-size="},
        {{"-w", "3", "-z", "18446744073709551616"},
         "option value is invalid: --size=18446744073709551616"},
        {{"-w", "3", "-g", "-9223372036854775809"},
         "option value is invalid: --group=-9223372036854775809"},
        {{"-w"}, "option needs a value: -w"},
        {{"-w", "3", "--colour", "red"}, "undefined option: --colour"},
        {{"-w", "3", "-x"}, "undefined short option: -x"},
        {{"-w", "3", "stray"}, "unexpected argument: stray"},
        {{"-w", "3", "--verbose=yes"}, "option takes no value: --verbose"},
        {{"-w", "3", "-w", "4"}, "option is given twice: -w"},
        {{"-g", "1"}, "need option: --world-size"},
    };
    // All rows go through one parser, so an error left over from the row before would show up as
    // the wrong first error.
    for (const refused_line& line : lines) {
        EXPECT_FALSE(parse(line.args)) << line.error;
        EXPECT_EQ(options.error(), line.error);
    }
}

TEST_F(cmdline_test, EveryErrorOfALineIsKept) {
    // The unknown option does not stop the scan: -g is still read and refused, and the missing
    // required option is added once the line ends.
    EXPECT_FALSE(parse({"--colour", "-g", "99"}));
    EXPECT_EQ(options.error_full(),
              "undefined option: --colour\n"
              "option value is out of range: --group=99 (accepted -1 to 32)\n"
              "need option: --world-size\n");
}

TEST_F(cmdline_test, UsageShowsEveryOptionInDeclarationOrder) {
    // The line is refused for want of --world-size, but the call is still needed: it sets the
    // program name, which would otherwise print as "program". No help line is expected, because
    // plain parse does not declare that option.
    parse({});
    EXPECT_EQ(options.usage(),
              "usage: prog --world-size=<unsigned int> [options] ...\n"
              "options:\n"
              "  -w, --world-size    world size (unsigned int, 2 to 4)\n"
              "  -m, --model         model path (string, default )\n"
              "  -g, --group         group index (int, default 0, -1 to 32)\n"
              "  -z, --size          chunk size (unsigned long, default 1048576)\n"
              "  -v, --verbose       say more\n");
}

TEST_F(cmdline_test, ReadingAnUndeclaredOrOtherTypedOptionThrows) {
    ASSERT_TRUE(parse({"-w", "3"}));
    // The type must match exactly: the option holds unsigned int, so reading it as int throws even
    // though 3 fits both.
    EXPECT_THROW(options.get<int>("world-size"), std::logic_error);
    EXPECT_THROW(options.get<int>("colour"), std::logic_error);
    EXPECT_THROW(options.exist("colour"), std::logic_error);
    // The name is already taken, and that alone is refused, although this call would declare a
    // flag.
    EXPECT_THROW(options.add("world-size"), std::logic_error);
}

// The checking parse ends the program: each case runs in a child process.
using cmdline_check_death_test = cmdline_test;

TEST_F(cmdline_check_death_test, HelpPrintsTheUsageAndEndsWithZero) {
    const char* line[] = {"prog", "--help"};
    // The child declares "help" in its own copy of the parser, so the parent's options stay
    // unchanged for the next case.
    EXPECT_EXIT(options.parse_check(2, line), ::testing::ExitedWithCode(0),
                "^usage: prog --world-size=<unsigned int> \\[options\\] .*"
                "\n  -\\?, --help +print this message\n$");
    // 9 is outside 2 to 4, yet the status is 0 and the output starts with the usage text: help
    // outranks the error.
    const char* short_line[] = {"prog", "-w", "9", "-?"};
    EXPECT_EXIT(options.parse_check(4, short_line), ::testing::ExitedWithCode(0), "^usage: ");
}

TEST_F(cmdline_check_death_test, NoArgumentsWithARequiredOptionPrintTheUsageAndEndWithZero) {
    const char* line[] = {"prog"};
    // The pattern is anchored at the start, so an error line printed before the usage text would
    // fail the test.
    EXPECT_EXIT(options.parse_check(1, line), ::testing::ExitedWithCode(0), "^usage: ");
}

TEST_F(cmdline_check_death_test, ARefusedLinePrintsTheErrorAndTheUsageAndEndsWithOne) {
    const char* bad_value[] = {"prog", "-w", "abc"};
    EXPECT_EXIT(options.parse_check(3, bad_value), ::testing::ExitedWithCode(1),
                "^option value is invalid: --world-size=abc\nusage: prog ");
    const char* out_of_range[] = {"prog", "-w", "7"};
    EXPECT_EXIT(options.parse_check(3, out_of_range), ::testing::ExitedWithCode(1),
                "^option value is out of range: --world-size=7 \\(accepted 2 to 4\\)\nusage: ");
    // The required option is missing here too, but another argument is present, so the error is
    // printed and the status is 1 instead of 0.
    const char* missing[] = {"prog", "-g", "3"};
    EXPECT_EXIT(options.parse_check(3, missing), ::testing::ExitedWithCode(1),
                "^need option: --world-size\nusage: ");
}

TEST(cmdline_check, AnAcceptedLineReturns) {
    cmdline::parser options;
    // Not required, so this parser has no option a line must give.
    options.add<unsigned int>("device", 'd', "device index", false, 0);
    const char* line[] = {"prog", "-d", "1"};
    options.parse_check(3, line);
    EXPECT_EQ(options.get<unsigned int>("device"), 1u);
    // Asking for "help" does not throw, because parse_check declared it.
    EXPECT_FALSE(options.exist("help"));
}

// The same outcomes handed back, for a caller that must release what it holds
// before it ends.
TEST_F(cmdline_test, TheStatusParseGivesTheCheckingParsesStatusWithoutEnding) {
    // One parser reads all four lines in this process; "help" is declared by the first call and
    // reused by the others.
    const char* accepted[] = {"prog", "-w", "3"};
    // An empty optional differs from one holding 0, so an accepted line cannot be mistaken for a
    // help request.
    EXPECT_EQ(options.parse_status(3, accepted), std::nullopt);
    const char* help[] = {"prog", "-w", "3", "--help"};
    EXPECT_EQ(options.parse_status(4, help), 0);
    const char* none[] = {"prog"};
    EXPECT_EQ(options.parse_status(1, none), 0);
    const char* out_of_range[] = {"prog", "-w", "7"};
    EXPECT_EQ(options.parse_status(3, out_of_range), 1);
}

}  // namespace
