/*
 * Turns an argument vector into typed option values, or into a list of error texts, and renders
 * the usage text. Options are declared first; parse then splits each argument into a name or
 * letter and perhaps an attached value, and hands it to take, which has the option convert and
 * store the text. Refusals are appended to one shared error list instead of stopping the scan, so
 * parse succeeds exactly when that list stays empty. The number readers validate digits themselves
 * before calling the C library. parse_status builds on parse to choose an exit status, and
 * parse_check turns that status into a program exit.
 */
#include "cmdline.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>

namespace cmdline {
namespace detail {
namespace {

// The digits of a number without its sign, and their base: "0x" or "0X"
// introduces hexadecimal. Empty when no digits follow.
std::string digits_of(const std::string& text, std::size_t from, int* base) {
    *base = 10;
    // The test needs only the two prefix characters, so a bare "0x" gives base 16 and an empty
    // digit text, which read_magnitude refuses. A leading zero alone changes nothing: "010" is
    // ten.
    if (text.size() > from + 1 && text[from] == '0' &&
        (text[from + 1] == 'x' || text[from + 1] == 'X')) {
        *base = 16;
        from += 2;
    }
    return text.substr(from);
}

bool read_magnitude(const std::string& digits, int base, unsigned long long* out) {
    // strtoull takes signs, blanks and a "0x" of its own: only digits are passed on.
    const auto is_digit = [base](char c) {
        // The character class functions are undefined for negative values, which a plain char may
        // hold for bytes above 127.
        const auto u = static_cast<unsigned char>(c);
        return base == 16 ? std::isxdigit(u) != 0 : std::isdigit(u) != 0;
    };
    // In "0x0x3" one prefix is already stripped, and the remaining 'x' fails here; strtoull in
    // base 16 would have accepted "0x3".
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // refuse a good number. 18446744073709551616, one above the 64-bit maximum, is refused this
    // way.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits.c_str(), &end, base);
    if (errno != 0 || end != digits.c_str() + digits.size()) {
        return false;
    }
    *out = v;
    return true;
}

}  // namespace

// Reads sign and magnitude apart, since the lowest value has a magnitude one larger than the
// highest. Requires low below zero and high not below zero, as the limits of a signed type are.
bool read_signed(const std::string& text, long long low, long long high, long long* out) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::size_t from = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    int base = 10;
    const std::string digits = digits_of(text, from, &base);
    unsigned long long magnitude = 0;
    if (!read_magnitude(digits, base, &magnitude)) {
        return false;
    }
    if (!negative) {
        if (magnitude > static_cast<unsigned long long>(high)) {
            return false;
        }
        *out = static_cast<long long>(magnitude);
        return true;
    }
    // low is negative: its magnitude, computed without overflow.
    const unsigned long long lowest = static_cast<unsigned long long>(-(low + 1)) + 1;
    // For a 32-bit low of -2147483648, lowest is 2147483647 + 1 = 2147483648. The negation below
    // likewise goes through magnitude - 1, so that no intermediate value leaves the signed range;
    // zero is handled apart because 0 - 1 would wrap.
    if (magnitude > lowest) {
        return false;
    }
    *out = magnitude == 0 ? 0 : -static_cast<long long>(magnitude - 1) - 1;
    return true;
}

bool read_unsigned(const std::string& text, unsigned long long high, unsigned long long* out) {
    // Only '+' is skipped; a '-' stays among the digits and is refused there, so "-3" never wraps
    // to a large number.
    const std::size_t from = !text.empty() && text[0] == '+' ? 1 : 0;
    int base = 10;
    const std::string digits = digits_of(text, from, &base);
    unsigned long long v = 0;
    if (!read_magnitude(digits, base, &v) || v > high) {
        return false;
    }
    *out = v;
    return true;
}

}  // namespace detail

void parser::add(const std::string& name, char short_name, const std::string& description) {
    declare(std::make_unique<detail::flag_option>(name, short_name, description, false));
}

// Takes ownership only after the checks, so a throw leaves the declared options as they were.
// Letter 0 means no letter and may be shared by many options.
void parser::declare(std::unique_ptr<detail::option> o) {
    if (o->name.empty() || by_name(o->name) != nullptr ||
        (o->short_name != 0 && by_letter(o->short_name) != nullptr)) {
        throw std::logic_error("option --" + o->name + " is declared twice or has no name");
    }
    options_.push_back(std::move(o));
}

detail::option* parser::by_name(const std::string& name) {
    for (auto& o : options_) {
        if (o->name == name) {
            return o.get();
        }
    }
    return nullptr;
}

detail::option* parser::by_letter(char letter) {
    for (auto& o : options_) {
        if (o->short_name == letter) {
            return o.get();
        }
    }
    return nullptr;
}

const detail::option& parser::find(const std::string& name) const {
    for (const auto& o : options_) {
        if (o->name == name) {
            return *o;
        }
    }
    throw std::logic_error("option --" + name + " is not declared");
}

void parser::take(detail::option& o, const std::string& spelled, const std::string* inline_value,
                  int argc, const char* const argv[], int& i) {
    // Nothing is consumed for a repeat: in "-w 3 -w 4" the last "4" is then read as an argument of
    // its own and adds a second error.
    if (o.given) {
        errors_.push_back("option is given twice: " + spelled);
        return;
    }
    // Set before the value is read, so a refused value is not also reported as a missing required
    // option.
    o.given = true;
    if (o.value_type().empty()) {
        if (inline_value != nullptr) {
            errors_.push_back("option takes no value: " + spelled);
        }
        return;
    }
    std::string value;
    // A null pointer means no attached value, while "--model=" passes an empty text and so does
    // not consume the next argument.
    if (inline_value != nullptr) {
        value = *inline_value;
    } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like, which lets "-g -1" work; advancing i
        // here keeps the loop in parse from reading it again.
        value = argv[++i];
    } else {
        errors_.push_back("option needs a value: " + spelled);
        return;
    }
    std::string refused = o.set(value);
    if (!refused.empty()) {
        errors_.push_back(std::move(refused));
    }
}

bool parser::parse(int argc, const char* const argv[]) {
    // Errors and given marks belong to one line, so both are reset before the next one is read.
    errors_.clear();
    for (auto& o : options_) {
        o->given = false;
    }
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
        errors_.push_back("no program name on the line");
        return false;
    }
    const std::string program = argv[0];
    const std::size_t slash = program.find_last_of('/');
    program_ = slash == std::string::npos ? program : program.substr(slash + 1);

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            // The first '=' splits, so "--model=a=b" gives the value "a=b". For that line eq is 7
            // and the name is the 5 characters from position 2.
            const std::size_t eq = arg.find('=');
            const std::string name =
                arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            detail::option* o = by_name(name);
            if (o == nullptr) {
                errors_.push_back("undefined option: --" + name);
                continue;
            }
            const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
            take(*o, "--" + name, eq == std::string::npos ? nullptr : &value, argc, argv, i);
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
            detail::option* o = by_letter(arg[1]);
            if (o == nullptr) {
                errors_.push_back(std::string("undefined short option: -") + arg[1]);
                continue;
            }
            // All that follows the letter is the value: "-w=3" passes "=3", and flags cannot be
            // joined, since "-vx" gives the flag v the value "x".
            const std::string value = arg.substr(2);
            take(*o, std::string("-") + arg[1], arg.size() > 2 ? &value : nullptr, argc, argv, i);
        } else {
            errors_.push_back("unexpected argument: " + arg);
        }
    }
    // Runs after the whole line is read, so missing options come last in the list and error gives
    // an earlier refusal first.
    for (const auto& o : options_) {
        if (o->required && !o->given) {
            errors_.push_back("need option: --" + o->name);
        }
    }
    return errors_.empty();
}

void parser::parse_check(int argc, const char* const argv[]) {
    if (const std::optional<int> status = parse_status(argc, argv)) {
        std::exit(*status);
    }
}

std::optional<int> parser::parse_status(int argc, const char* const argv[]) {
    // Declared once and found again on later calls. If another option already holds '?', this add
    // throws std::logic_error.
    if (by_name("help") == nullptr) {
        add("help", '?', "print this message");
    }
    const bool ok = parse(argc, argv);
    // Help is tested before the outcome, so it wins over errors elsewhere on the line. Reading the
    // mark cannot throw, because the option was declared above.
    if (exist("help") || (argc <= 1 && !ok)) {
        std::cerr << usage();
        return 0;
    }
    if (!ok) {
        std::cerr << error() << std::endl << usage();
        return 1;
    }
    return std::nullopt;
}

bool parser::exist(const std::string& name) const {
    return find(name).given;
}

std::string parser::error() const {
    return errors_.empty() ? std::string() : errors_.front();
}

std::string parser::error_full() const {
    std::string all;
    for (const std::string& e : errors_) {
        all += e + "\n";
    }
    return all;
}

std::string parser::usage() const {
    std::string text = "usage: " + program_;
    for (const auto& o : options_) {
        if (o->required) {
            text += " --" + o->name + "=<" + o->value_type() + ">";
        }
    }
    text += " [options] ...\noptions:\n";
    std::size_t width = 0;
    for (const auto& o : options_) {
        // The longest name sets the description column: with "world-size" (10), "size" is followed
        // by 10 - 4 + 4 = 10 spaces.
        width = std::max(width, o->name.size());
    }
    for (const auto& o : options_) {
        // Both branches are six characters wide, so long names line up with or without a letter.
        text +=
            o->short_name != 0 ? std::string("  -") + o->short_name + ", " : std::string(6, ' ');
        text += "--" + o->name + std::string(width - o->name.size() + 4, ' ') + o->description;
        std::string detail = o->value_type();
        // A required option shows no default, since a line without it is refused.
        if (!detail.empty() && !o->required) {
            detail += ", default " + o->default_text();
        }
        if (!o->range_text().empty()) {
            detail += ", " + o->range_text();
        }
        if (!detail.empty()) {
            text += " (" + detail + ")";
        }
        text += "\n";
    }
    return text;
}

}  // namespace cmdline
