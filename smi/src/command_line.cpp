/*
 * Reads the command line with the args library and runs the chosen command from inside the parse,
 * through a handler for each command. Most handlers register their options, call Parse() on their
 * subparser, select the card given with -d and only then act; reboot asks for confirmation instead
 * of selecting a card. Handlers and the version flag set smi_done, which run_command_line checks
 * after the parse: if it is still unset, the status table is shown. Help, completion and errors
 * leave the parse as exceptions and become the exit code.
 */
#include "command_line.h"

#include <args.hxx>

#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands.h"
#include "device_manager.h"
#include "smi.h"
#include "status_table.h"

namespace tirm::smi {
namespace {

// The flag of an `info` or `proc` choice and what it runs, in the order of the
// help listing (a command takes exactly one).
struct info_choice {
    const char* flag;
    const char* help;
    void (*print)();
};
struct proc_choice {
    const char* flag;
    const char* command;
};

// info() builds one flag per entry and uses the flag's position to find the entry again, so both
// must keep the same order.
constexpr info_choice k_info_choices[] = {
    {"temp", "Show SoC temperature", tirm_smi_show_temperature},
    {"mem", "Show memory usage", tirm_smi_show_memory},
    {"cmm", "Show CMM usage", tirm_smi_show_cmm},
    {"cpu", "Show CPU usage", tirm_smi_show_cpu},
    {"npu", "Show NPU usage", tirm_smi_show_npu},
};

// The command text doubles as the flag's help text in proc().
constexpr proc_choice k_proc_choices[] = {
    {"vdec", "cat /proc/tm_proc/vdec"},        {"venc", "cat /proc/tm_proc/venc"},
    {"jenc", "cat /proc/tm_proc/jenc"},        {"ivps", "cat /proc/tm_proc/ivps"},
    {"rgn", "cat /proc/tm_proc/rgn"},          {"ive", "cat /proc/tm_proc/ive"},
    {"pool", "cat /proc/tm_proc/pool"},        {"link", "cat /proc/tm_proc/link_table"},
    {"cmm", "cat /proc/tm_proc/mem_cmm_info"},
};

// The keys map to themselves, so the map acts as the list of accepted values: 1400000 passes
// through unchanged, while 1500000 is refused during the parse.
const std::unordered_map<std::uint32_t, std::uint32_t> k_frequencies = {
    {1200000, 1200000},
    {1400000, 1400000},
    {1700000, 1700000},
};

// Reads the log mask in hexadecimal behind "0x" ("0x20"), as the help lists its
// bits; any other text goes to the parser's own reader, which takes decimal
// ("-1", "48") and refuses the rest.
struct mask_reader {
    bool operator()(const std::string& name, const std::string& value, int& destination) const {
        // from_chars takes no "0x" itself but does take a minus sign, so the prefix is skipped by
        // hand and "0x-1" is kept out of this branch.
        if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X') &&
            value[2] != '-') {
            const char* const last = value.data() + value.size();
            int read = 0;
            const auto [past, error] = std::from_chars(value.data() + 2, last, read, 16);
            // Requires that every character was used and that the value fits an int. "0x21" gives
            // 33, daemon and kernel together; "0x2G" and "0xFFFFFFFF" fall through to the parser's
            // reader.
            if (error == std::errc() && past == last) {
                destination = read;
                return true;
            }
        }
        return args::ValueReader()(name, value, destination);
    }
};

void print_version() {
    std::printf("TIRM-SMI %s BUILD: %s %s\n", k_version, __DATE__, __TIME__);
    std::fflush(stdout);
    // Keeps the status table from following the version line.
    smi_done = 1;
}

void configure(args::ArgumentParser& parser) {
    args::HelpParams& help = parser.helpParams;
    help.width = 160;
    help.progindent = 0;
    help.descriptionindent = 0;
    help.flagindent = 0;
    help.eachgroupindent = 4;
    help.showTerminator = true;
    help.showProglineOptions = true;
    help.showProglinePositionals = false;
    help.proglineShowFlags = true;
    help.showCommandChildren = true;
    help.addChoices = true;
    help.choiceString = ". One of: ";
    help.proglineOptions = "";
    help.proglineCommand = "<command> [<args>]";
    help.optionsString = "";
    help.usageString = "usage:";
    parser.ShortPrefix("-");
    parser.LongPrefix("--");
    parser.LongSeparator("=");
    // Words behind a bare "--" are taken as positionals, so in `sh -- ls -l` the "-l" reaches the
    // command instead of being read as a flag of the tool.
    parser.Terminator("--");
    // Lets a call without a command pass the parse; run_command_line answers it with the status
    // table.
    parser.RequireCommand(false);
}

// The parser, its options and its commands, registered in the order of the
// help listing. The command handlers run while the parser reaches them.
class smi_parser {
  public:
    smi_parser() { configure(parser_); }

    void parse(int argc, char** argv) { parser_.ParseCLI(argc, argv); }
    const args::ArgumentParser& parser() const { return parser_; }

  private:
    // The card of a command: the one at the index given with -d.
    bool select_card() { return tirm_smi_select_card(args::get(device_)); }

    void info(args::Subparser& sub) {
        // Xor demands exactly one of the flags; none or two make sub.Parse() throw, so nothing
        // below it runs.
        args::Group group(sub, "", args::Group::Validators::Xor);
        // The group keeps plain pointers to its flags, so each is allocated on its own and stays
        // in place while the vector grows.
        std::vector<std::unique_ptr<args::Flag>> flags;
        for (const info_choice& choice : k_info_choices) {
            flags.push_back(
                std::make_unique<args::Flag>(group, "", choice.help, args::Matcher{choice.flag}));
        }
        // The library also runs a handler without arguments to collect its options for the help
        // text, and Parse() then leaves it by an exception. Options are therefore registered
        // before this call, and anything that acts comes after it.
        sub.Parse();
        if (select_card()) {
            for (std::size_t i = 0; i < flags.size(); ++i) {
                if (*flags[i]) {
                    k_info_choices[i].print();
                    break;
                }
            }
        }
        // Set even when no card could be selected, so the status table does not follow a failed
        // command.
        smi_done = 1;
    }

    void proc(args::Subparser& sub) {
        args::Group group(sub, "", args::Group::Validators::Xor);
        std::vector<std::unique_ptr<args::Flag>> flags;
        for (const proc_choice& choice : k_proc_choices) {
            // Same scheme as in info(): the flag at position i stands for entry i of the table.
            flags.push_back(std::make_unique<args::Flag>(group, "", choice.command,
                                                         args::Matcher{choice.flag}));
        }
        sub.Parse();
        if (select_card()) {
            for (std::size_t i = 0; i < flags.size(); ++i) {
                if (*flags[i]) {
                    tirm_smi_cat_proc(k_proc_choices[i].command);
                    break;
                }
            }
        }
        smi_done = 1;
    }

    void set(args::Subparser& sub) {
        // With a single member, Xor makes the frequency flag mandatory.
        args::Group group(sub, "", args::Group::Validators::Xor);
        args::MapFlag<std::uint32_t, std::uint32_t> freq(group, "MHz", "Set CPU frequency in MHz",
                                                         {'f', "freq"}, k_frequencies);
        sub.Parse();
        if (select_card() && freq) {
            tirm_smi_set_cpu_freq(args::get(freq));
        }
        smi_done = 1;
    }

    void log(args::Subparser& sub) {
        // mask_reader lets the mask be typed as the help shows it, in hexadecimal; without the
        // option the mask is -1, which is all logs.
        args::ValueFlag<int, mask_reader> type(
            sub, "mask",
            "Specifies which logs to dump by a combination (bitwise OR) "
            "value of blow:\n  -1: all (default)  0x01: daemon  0x02: "
            "worker  0x10: syslog  0x20: kernel",
            {'t', "type"}, -1);
        args::ValueFlag<std::string> output(sub, "path",
                                            "Specifies the path to save dump logs (default: ./)",
                                            {'o', "output"}, "./");
        sub.Parse();
        if (select_card()) {
            tirm_smi_dump_device_log(args::get(type), args::get(output));
        }
        smi_done = 1;
    }

    void sh(args::Subparser& sub) {
        // Required makes the parse fail when `sh` comes without a command, so cmd has a value
        // below.
        args::Positional<std::string> cmd(sub, "cmd", "Shell command", args::Options::Required);
        args::PositionalList<std::string> arguments(sub, "args", "Shell command arguments");
        sub.Parse();
        if (select_card()) {
            const std::vector<std::string>& words = args::get(arguments);
            std::vector<const char*> texts;
            for (const std::string& word : words) {
                // These pointers borrow from the words held by arguments, which stay alive and
                // unchanged until the call below returns.
                texts.push_back(word.c_str());
            }
            tirm_smi_execute_shell_cmd(args::get(cmd).c_str(),
                                       texts.empty() ? nullptr : texts.data(), texts.size());
        }
        smi_done = 1;
    }

    void reboot(args::Subparser& sub) {
        // Comes before the prompt so that building the help text never asks the question, and so
        // that a -d behind the command name is read before device_ is used.
        sub.Parse();
        const auto index = static_cast<std::int32_t>(args::get(device_));
        std::printf("Do you want to reboot device %d ? (y/n): ", index);
        // The prompt has no line break, so it could stay in the buffer while scanf waits.
        std::fflush(stdout);
        char answer = 0;
        // The space in the format skips white space before the answer. Only the first character
        // counts, so "yes" agrees; end of input or any other character leaves the device running.
        if (std::scanf(" %c", &answer) == 1 && (answer == 'y' || answer == 'Y')) {
            tirm_smi_reboot_device(index);
        }
        smi_done = 1;
    }

    // Members are built in the order written, and each one registers with the parser or group it
    // is given, so parser_ has to come first and commands_ before its commands.
    args::ArgumentParser parser_{std::string("tirm-smi System Management Interface ") + k_version,
                                 ""};
    args::CompletionFlag completion_{parser_, {"complete"}};
    args::Group commands_{parser_, "Commands", args::Group::Validators::AtMostOne};
    // The handlers capture this, so the object must stay where it was built; run_command_line
    // keeps it as a local variable.
    args::Command info_{commands_, "info", "Show device information",
                        [this](args::Subparser& s) { info(s); }};
    args::Command proc_{commands_, "proc", "cat device proc",
                        [this](args::Subparser& s) { proc(s); }};
    args::Command set_{commands_, "set", "Set", [this](args::Subparser& s) { set(s); }};
    args::Command log_{commands_, "log", "Dump logs from device",
                       [this](args::Subparser& s) { log(s); }};
    args::Command sh_{commands_, "sh", "Execute a shell command",
                      [this](args::Subparser& s) { sh(s); }};
    args::Command reboot_{commands_, "reboot", "reboot device",
                          [this](args::Subparser& s) { reboot(s); }};
    // Global lets -d stand before or after the command name. Handlers read it after sub.Parse(),
    // when both places have been seen; without it the index is 0.
    args::ValueFlag<std::uint32_t> device_{
        parser_,         "", "Card index [0, connected cards number - 1]",
        {'d', "device"}, 0,  args::Options::Global};
    args::ActionFlag version_{
        parser_, "version", "Show tirm-smi version", {'v', "version"}, print_version};
    args::HelpFlag help_{parser_, "help", "Show this help menu", {'h', "help"}};
};

}  // namespace

int run_command_line(int argc, char** argv) {
    // Stands outside the try block because the help branch still prints from the parser after the
    // exception.
    smi_parser smi;
    // args::Help and args::Completion derive from args::Error, so their handlers come first;
    // otherwise a request for help would be reported as an error with exit code 1.
    try {
        smi.parse(argc, argv);
    } catch (const args::Help&) {
        std::cout << smi.parser() << std::flush;
        return 0;
    } catch (const args::Completion& e) {
        std::cout << e.what() << std::flush;
        return 0;
    } catch (const args::Error& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        // Nothing of the tool throws on purpose; out of memory, for instance.
        std::cerr << e.what() << std::endl;
        return 1;
    }
    // Reached only when the parse threw nothing. smi_done is still unset when neither a command
    // nor the version flag ran, for instance with no arguments or with -d alone.
    if (!smi_done) {
        tirm_smi_show_status();
    }
    return 0;
}

}  // namespace tirm::smi
