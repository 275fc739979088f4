#pragma once

// A module library's exports as one table of wire shapes, checked in one loop
// against the stand-in card: each row calls one export with arguments whose
// bytes tell them apart and names the command, the parameters the request
// must carry (in order, byte for byte), the outputs the answer fills and the
// time-out the call path gets; the pointers the row hands out are then made
// null one and two at a time, which must be refused before anything is sent
// with a line naming the source line of the first test that fails, each
// pointer tested on a line of its own (an array with a count after the
// pointers the call requires). The libraries whose structures the host
// carries whole give their rows by sizes alone (wire_row), checked in the
// same way. The commands the rows send are held to
// the library's export list (commands_of, expect_exports_send).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "export_list.h"
#include "fake_runtime.h"
#include "tirm/proxy/arrays.h"

namespace tirm::native_test {

// The fixture of a library's tests: a fresh stand-in before each test, whose
// card answers every call with the given parameters (with none, the test sets
// its answers itself), and flat buffers from the heap again after it.
class library_test : public ::testing::Test {
  protected:
    explicit library_test(std::vector<std::string> answer = {}) : m_answer(std::move(answer)) {}

    void SetUp() override {
        fake() = {};
        if (!m_answer.empty()) {
            answer_with(m_answer);
        }
    }
    void TearDown() override {
        proxy::set_buffer_source(nullptr);
        EXPECT_EQ(fake().running, 0) << "an admitted call did not end its admission";
    }

    // The command and the parameters of the one package sent.
    static sent_call sent() {
        EXPECT_EQ(fake().sent.size(), 1u);
        return fake().sent.empty() ? sent_call{} : call_of(fake().sent.back());
    }

  private:
    std::vector<std::string> m_answer;
};

// A value whose bytes (seed, seed + 7, seed + 14, ...) differ from those of a
// value made with another seed.
template <typename T>
T filled(std::uint8_t seed) {
    T value;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return value;
}

// The bytes of n values one after another, as a flattened array travels.
template <typename T, std::size_t N>
std::string params_of(const T (&values)[N], std::size_t n = N) {
    return std::string(reinterpret_cast<const char*>(values), n * sizeof(T));
}

// The numbers of the arguments of a call that are null in one run of it.
using null_set = std::vector<int>;

inline bool is_null(const null_set& nulls, int n) {
    return std::find(nulls.begin(), nulls.end(), n) != nulls.end();
}

// Hands out the pointer arguments of one call, counting them; those whose
// numbers (in the order handed out) are among the nulls are handed out as
// null. An array with a count, which the call tests only after the pointers
// it requires, is handed out as such (array).
class pointers {
  public:
    explicit pointers(null_set nulls = {}) : m_nulls(std::move(nulls)) {}

    template <typename T>
    T* operator()(T& argument) {
        return hand_out(&argument, false);
    }
    template <typename T, std::size_t N>
    T* operator()(T (&argument)[N]) {
        return hand_out(argument, false);
    }
    template <typename T, std::size_t N>
    T* array(T (&argument)[N]) {
        return hand_out(argument, true);
    }

    int count() const { return static_cast<int>(m_arrays.size()); }
    // For each pointer handed out, whether it is an array tested after the others.
    const std::vector<bool>& arrays() const { return m_arrays; }

  private:
    template <typename T>
    T* hand_out(T* argument, bool array) {
        m_arrays.push_back(array);
        return is_null(m_nulls, count() - 1) ? nullptr : argument;
    }

    null_set m_nulls;
    std::vector<bool> m_arrays;
};

// The source lines of the null tests of a call's `count` arguments, as a
// reader of the log needs them: made null alone, each argument is refused with
// a line of its own; made null two at a time, the call logs the smaller of
// their two lines, so the tests run in the order of their lines and the first
// that fails is the one logged; an argument that is `later` (an array tested
// after the pointers the call requires) gives way to one that is not.
// refusal(nulls) runs the call with the arguments `nulls` null and gives the
// source line of the line it logged.
template <typename Refusal>
std::vector<int> null_test_lines(int count, const Refusal& refusal,
                                 const std::vector<bool>& later = {}) {
    const auto is_later = [&later](int n) { return !later.empty() && later[n]; };
    std::vector<int> lines;
    for (int n = 0; n < count; ++n) {
        SCOPED_TRACE("argument " + std::to_string(n) + " null");
        lines.push_back(refusal(null_set{n}));
    }
    for (int n = 0; n < count; ++n) {
        for (int m = n + 1; m < count; ++m) {
            SCOPED_TRACE("arguments " + std::to_string(n) + " and " + std::to_string(m) + " null");
            EXPECT_NE(lines[n], lines[m]) << "two arguments are tested on one line";
            const int first = is_later(n) == is_later(m) ? std::min(lines[n], lines[m])
                              : is_later(n)              ? lines[m]
                                                         : lines[n];
            EXPECT_EQ(refusal(null_set{n, m}), first);
        }
    }
    return lines;
}

// The parameters of a request, compared one by one (sizes first, so that a
// long structure never floods the report).
inline void expect_params(const std::vector<std::string>& sent,
                          const std::vector<std::string>& expected) {
    ASSERT_EQ(sent.size(), expected.size()) << "number of parameters";
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].size(), expected[i].size()) << "size of parameter " << i;
        EXPECT_TRUE(sent[i] == expected[i]) << "bytes of parameter " << i;
    }
}

// Where one output of an answer goes: its bytes in the arguments.
template <typename Arguments>
struct row_output {
    template <typename T>
    row_output(T Arguments::*member) : bytes([member](Arguments& a) { return param(a.*member); }) {}
    std::function<std::string(Arguments&)> bytes;
};

template <typename Arguments>
struct export_row {
    using output = row_output<Arguments>;
    using caller = std::function<std::int32_t(Arguments&, pointers&)>;

    export_row(const char* name_, caller call_, int api_, std::vector<std::string> request_,
               std::vector<output> outputs_ = std::vector<output>(), std::int32_t timeout_ = -1)
        : name(name_),
          call(std::move(call_)),
          api(api_),
          request(std::move(request_)),
          outputs(std::move(outputs_)),
          timeout(timeout_) {}

    const char* name;
    caller call;
    int api;
    std::vector<std::string> request;
    std::vector<output> outputs;
    std::int32_t timeout;
};

// Runs a refused call on a cleared stand-in card: it answers `nil` and sends
// nothing. Gives the source line of its "nil pointer" line, which carries the
// tag and the function's name.
template <typename Run>
int nil_pointer_line(std::int32_t nil, const std::string& tag, const std::string& function,
                     const Run& run) {
    fake() = {};
    log_capture log;
    EXPECT_EQ(run(), nil);
    EXPECT_TRUE(fake().sent.empty());
    return source_line_of(log, tag, function, "nil pointer");
}

// The pointers that `call` hands out (as `all` counted them) made null one and
// two at a time: the call, which sent `sent` with none null, refuses them with
// `nil` and the line "nil pointer" of the first test that fails, with its
// library's tag and the name of the export of that command, and sends
// nothing; each pointer is tested on a line of its own (null_test_lines).
template <typename Call>
void expect_null_pointers_refused(const pointers& all, std::int32_t nil, const sent_call& sent,
                                  const Call& call) {
    const std::string function = export_sending(command_name(sent.module, sent.api));
    null_test_lines(
        all.count(),
        [&](const null_set& nulls) {
            return nil_pointer_line(nil, library_tag(sent.module), function, [&] {
                pointers some_null(nulls);
                return call(some_null);
            });
        },
        all.arrays());
}

// Tests written in argument order: each on a line after that of the one
// before (lines as null_test_lines gives them).
inline void expect_in_argument_order(const std::vector<int>& lines) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LT(lines[i - 1], lines[i])
            << "the test of argument " << i << " comes before that of argument " << i - 1;
    }
}

// An export whose tested arguments (pointers, and handles refused as 0) are
// numbered in argument order: run gives its status with those numbered in
// the set null, the others valid.
struct null_call {
    const char* name;
    int count;
    std::function<std::int32_t(const null_set&)> run;
};

// Each export refuses its tested arguments made null one and two at a time
// with `nil` and the "nil pointer" line of the first test that fails, with the
// tag and its name, and sends nothing; its tests are on lines of their own,
// in argument order.
inline void expect_null_tests_in_argument_order(const std::vector<null_call>& calls,
                                                std::int32_t nil, const char* tag) {
    for (const null_call& call : calls) {
        SCOPED_TRACE(call.name);
        expect_in_argument_order(null_test_lines(call.count, [&](const null_set& nulls) {
            return nil_pointer_line(nil, tag, call.name, [&] { return call.run(nulls); });
        }));
    }
}

// The argument, or null when its number is in the set.
template <typename T>
T* unless_null(const null_set& nulls, int n, T* argument) {
    return is_null(nulls, n) ? nullptr : argument;
}

// Runs every row: the card answers with a return code of its own and one
// distinct byte run per output, which the export must return and copy; then
// its pointers are null one and two at a time, which the export refuses with
// `nil` (expect_null_pointers_refused).
template <typename Arguments>
void check_rows(const std::vector<export_row<Arguments>>& rows, std::int32_t nil) {
    constexpr std::int32_t k_card_code = 0x5A5A0001;
    for (const export_row<Arguments>& row : rows) {
        SCOPED_TRACE(row.name);
        fake() = {};
        Arguments a;
        std::vector<std::string> answer{param(k_card_code)};
        for (std::size_t i = 0; i < row.outputs.size(); ++i) {
            answer.push_back(std::string(row.outputs[i].bytes(a).size(), char(0xC0 + i)));
        }
        answer_with(answer);
        pointers all;
        EXPECT_EQ(row.call(a, all), k_card_code);
        ASSERT_EQ(fake().sent.size(), 1u);
        const sent_call sent = call_of(fake().sent.front());
        EXPECT_EQ(sent.api, row.api);
        expect_params(sent.params, row.request);
        EXPECT_EQ(fake().timeout, row.timeout);
        for (std::size_t i = 0; i < row.outputs.size(); ++i) {
            EXPECT_TRUE(row.outputs[i].bytes(a) == answer[i + 1]) << "output " << i;
        }

        expect_null_pointers_refused(all, nil, sent, [&row](pointers& p) {
            Arguments b;
            return row.call(b, p);
        });
    }
}

// The wire shape of an export by sizes alone, for the libraries whose
// structures the host carries whole: the command, the sizes of the parameters
// the request carries, the sizes of the answer's parameters after the return
// code, how many pointer arguments the call hands out (through `pointers`) and
// the task time-out it gives.
struct wire_row {
    const char* name;
    std::int32_t api;
    std::vector<std::size_t> request;
    std::vector<std::size_t> answer;
    int pointer_count;
    std::int32_t task_timeout;
    std::function<std::int32_t(pointers&)> call;
};

// Runs every row: answered with return code 0 and parameters of its answer
// sizes, it sends its command with parameters of its request sizes, gives its
// time-out and reads the whole answer (status 0); then its pointers are null
// one and two at a time, which the export refuses with `nil`
// (expect_null_pointers_refused).
inline void check_rows(const std::vector<wire_row>& rows, std::int32_t nil) {
    for (const wire_row& row : rows) {
        SCOPED_TRACE(row.name);
        fake() = {};
        std::vector<std::string> answer{param(std::int32_t{0})};
        for (std::size_t i = 0; i < row.answer.size(); ++i) {
            answer.emplace_back(row.answer[i], static_cast<char>(0x11 * (i + 1)));
        }
        answer_with(answer);
        pointers all;
        EXPECT_EQ(row.call(all), 0);
        EXPECT_EQ(all.count(), row.pointer_count);
        ASSERT_EQ(fake().sent.size(), 1u);
        const sent_call sent = call_of(fake().sent.back());
        EXPECT_EQ(sent.api, row.api);
        std::vector<std::size_t> sizes;
        for (const std::string& p : sent.params) {
            sizes.push_back(p.size());
        }
        EXPECT_EQ(sizes, row.request);
        EXPECT_EQ(fake().timeout, row.task_timeout);
        expect_null_pointers_refused(all, nil, sent, row.call);
    }
}

// The schema's names of the commands of the module that the rows send, and of
// those that the library's tests send apart from its rows.
template <typename Row>
std::vector<std::string> commands_of(std::uint32_t module, const std::vector<Row>& rows,
                                     std::initializer_list<std::int32_t> apart = {}) {
    std::vector<std::string> names;
    for (const Row& row : rows) {
        names.push_back(command_name(module, row.api));
    }
    for (const std::int32_t api : apart) {
        names.push_back(command_name(module, api));
    }
    return names;
}

}  // namespace tirm::native_test
