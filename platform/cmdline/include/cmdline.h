#pragma once

// The command-line kit of the validation programs: options declared with a
// long name, a short letter, a description, whether they are required, a
// default and, for numbers, an inclusive range of accepted values; a parse
// that collects every error; the values read back by name; and a checking
// parse that ends the program with the kit's usage text on help or on a line
// it refuses.
//
// Accepted forms: "--name value", "--name=value", "-n value", "-nvalue" and,
// for options without a value, "--name" and "-n". Numbers are decimal or, with
// a "0x" prefix, hexadecimal; a value is refused unless it is read whole.

#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace cmdline {

// The values a numeric option accepts, both bounds included.
template <typename T>
struct range_check {
    T low;
    T high;
};

template <typename T>
range_check<T> range(T low, T high) {
    return range_check<T>{low, high};
}

namespace detail {

// Reads a whole text as a number or a string; false when it is not one.
bool read_signed(const std::string& text, long long low, long long high, long long* out);
bool read_unsigned(const std::string& text, unsigned long long high, unsigned long long* out);

template <typename T>
bool read_value(const std::string& text, T* out) {
    if constexpr (std::is_same_v<T, std::string>) {
        *out = text;
        return true;
    } else {
        static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>,
                      "options hold integers or strings");
        if constexpr (std::is_signed_v<T>) {
            long long v = 0;
            if (!read_signed(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             &v)) {
                return false;
            }
            *out = static_cast<T>(v);
        } else {
            unsigned long long v = 0;
            if (!read_unsigned(text, std::numeric_limits<T>::max(), &v)) {
                return false;
            }
            *out = static_cast<T>(v);
        }
        return true;
    }
}

template <typename T>
std::string type_name() {
    if constexpr (std::is_same_v<T, std::string>) {
        return "string";
    } else if constexpr (std::is_signed_v<T>) {
        return sizeof(T) <= sizeof(int) ? "int" : "long";
    } else {
        return sizeof(T) <= sizeof(unsigned) ? "unsigned int" : "unsigned long";
    }
}

template <typename T>
std::string text_of(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else {
        return std::to_string(value);
    }
}

class option {
  public:
    option(std::string name, char short_name, std::string description, bool required)
        : name(std::move(name)),
          short_name(short_name),
          description(std::move(description)),
          required(required) {}
    virtual ~option() = default;

    // Empty for an option without a value.
    virtual std::string value_type() const = 0;
    // Takes the value text; an error text when it is refused.
    virtual std::string set(const std::string& text) = 0;
    virtual std::string default_text() const = 0;
    // Empty when every value of the type is accepted.
    virtual std::string range_text() const = 0;

    const std::string name;
    const char short_name;
    const std::string description;
    const bool required;
    bool given = false;
};

class flag_option final : public option {
  public:
    using option::option;
    std::string value_type() const override { return {}; }
    std::string set(const std::string&) override { return {}; }
    std::string default_text() const override { return {}; }
    std::string range_text() const override { return {}; }
};

template <typename T>
class value_option final : public option {
  public:
    value_option(std::string name, char short_name, std::string description, bool required,
                 T fallback, bool bounded, range_check<T> accepted)
        : option(std::move(name), short_name, std::move(description), required),
          value(fallback),
          fallback_(std::move(fallback)),
          bounded_(bounded),
          accepted_(accepted) {}

    std::string value_type() const override { return type_name<T>(); }

    std::string set(const std::string& text) override {
        T read{};
        if (!read_value(text, &read)) {
            return "option value is invalid: --" + name + "=" + text;
        }
        if constexpr (!std::is_same_v<T, std::string>) {
            if (bounded_ && (read < accepted_.low || read > accepted_.high)) {
                return "option value is out of range: --" + name + "=" + text + " (accepted " +
                       range_text() + ")";
            }
        }
        value = std::move(read);
        return {};
    }

    std::string default_text() const override { return text_of(fallback_); }

    std::string range_text() const override {
        if constexpr (std::is_same_v<T, std::string>) {
            return {};
        } else {
            return bounded_ ? text_of(accepted_.low) + " to " + text_of(accepted_.high)
                            : std::string();
        }
    }

    T value;

  private:
    const T fallback_;
    const bool bounded_;
    const range_check<T> accepted_;
};

}  // namespace detail

class parser {
  public:
    // An option without a value: it is given or not.
    void add(const std::string& name, char short_name = 0, const std::string& description = "");

    // An option with a value of type T (an integer type or std::string); when
    // it is not given, get gives `fallback`.
    template <typename T>
    void add(const std::string& name, char short_name = 0, const std::string& description = "",
             bool required = true, const T& fallback = T()) {
        declare(std::make_unique<detail::value_option<T>>(name, short_name, description, required,
                                                          fallback, false, range_check<T>{}));
    }

    // A numeric option that accepts only values inside `accepted`, whose bounds
    // are taken as values of T.
    template <typename T, typename Bound>
    void add(const std::string& name, char short_name, const std::string& description,
             bool required, const T& fallback, range_check<Bound> accepted) {
        static_assert(!std::is_same_v<T, std::string>, "a range bounds numbers only");
        const range_check<T> bounds{static_cast<T>(accepted.low), static_cast<T>(accepted.high)};
        declare(std::make_unique<detail::value_option<T>>(name, short_name, description, required,
                                                          fallback, true, bounds));
    }

    // Reads the line (argv[0] names the program); false when anything is
    // refused, with every error kept for error_full. Values read before an
    // error stay read.
    bool parse(int argc, const char* const argv[]);

    // Declares "help" (short letter '?') unless it is declared, and parses.
    // With help given, or with no argument at all and the line refused (a
    // required option is missing), writes the usage text on standard error and
    // ends the program with status 0; with the line otherwise refused, writes
    // the first error, an end of line and the usage text on standard error and
    // ends the program with status 1.
    void parse_check(int argc, const char* const argv[]);

    // What parse_check does, without ending the program: empty when the line
    // is accepted and help is not asked for; otherwise the texts are written
    // and the status parse_check would end with is returned, so that the
    // caller can release what it holds before it ends.
    std::optional<int> parse_status(int argc, const char* const argv[]);

    // Whether the option was given on the line.
    bool exist(const std::string& name) const;

    // The option's value, or its default when it was not given. Throws
    // std::logic_error for a name that is not declared with a value of type T.
    template <typename T>
    const T& get(const std::string& name) const {
        const auto* typed = dynamic_cast<const detail::value_option<T>*>(&find(name));
        if (typed == nullptr) {
            throw std::logic_error("option --" + name + " holds no value of type " +
                                   detail::type_name<T>());
        }
        return typed->value;
    }

    // The first error of the last parse, or an empty text.
    std::string error() const;
    // Every error of the last parse, one a line.
    std::string error_full() const;
    // The program's line and one line per option, in the order of declaration.
    std::string usage() const;

  private:
    void declare(std::unique_ptr<detail::option> o);
    const detail::option& find(const std::string& name) const;
    detail::option* by_name(const std::string& name);
    detail::option* by_letter(char letter);
    // Takes the value of `o` from `inline_value` or else from the next argument.
    void take(detail::option& o, const std::string& spelled, const std::string* inline_value,
              int argc, const char* const argv[], int& i);

    std::vector<std::unique_ptr<detail::option>> options_;
    std::vector<std::string> errors_;
    std::string program_ = "program";
};

}  // namespace cmdline
