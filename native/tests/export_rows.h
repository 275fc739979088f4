#pragma once

// A module library's exports as one table of wire shapes, checked in one loop
// against the stand-in card: each row calls one export with arguments whose
// bytes tell them apart and names the command, the parameters the request
// must carry (in order, byte for byte), the outputs the answer fills and the
// time-out the call path gets; every pointer the row hands out is then made
// null in turn, which must be refused before anything is sent. The libraries
// whose structures the host carries whole give their rows by sizes alone
// (wire_row), checked in the same way. The commands the rows send are held to
// the library's export list (commands_of, expect_exports_send).

#include <gtest/gtest.h>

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

// Hands out the pointer arguments of one call, counting them; the one with
// the index null_at is handed out as null.
class pointers {
  public:
    explicit pointers(int null_at = -1) : m_null_at(null_at) {}

    template <typename T>
    T* operator()(T& argument) {
        return m_count++ == m_null_at ? nullptr : &argument;
    }
    template <typename T, std::size_t N>
    T* operator()(T (&argument)[N]) {
        return m_count++ == m_null_at ? nullptr : argument;
    }

    int count() const { return m_count; }

  private:
    int m_null_at;
    int m_count = 0;
};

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

// Each of the `count` pointers that `call` hands out made null once: the call
// refuses it with `nil` and sends nothing.
template <typename Call>
void expect_null_pointers_refused(int count, std::int32_t nil, const Call& call) {
    for (int n = 0; n < count; ++n) {
        fake() = {};
        pointers one_null(n);
        EXPECT_EQ(call(one_null), nil) << "pointer " << n << " null";
        EXPECT_TRUE(fake().sent.empty()) << "pointer " << n << " null";
    }
}

// Runs every row: the card answers with a return code of its own and one
// distinct byte run per output, which the export must return and copy; then
// each pointer is null once, which the export refuses with `nil` and sends
// nothing.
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

        expect_null_pointers_refused(all.count(), nil, [&row](pointers& p) {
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
// time-out and reads the whole answer (status 0); then each pointer is null
// once, which the export refuses with `nil` and sends nothing.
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
        expect_null_pointers_refused(all.count(), nil, row.call);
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
