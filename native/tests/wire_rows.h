#pragma once

// A module library's exports as one table: for each, the command and the
// sizes of the parameters it sends, the sizes of the answer's parameters it
// reads after the return code, its required pointer arguments and the task
// time-out it gives. check_rows runs every row against the stand-in card.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fake_runtime.h"

namespace tirm::native_test {

struct wire_row {
    const char* name;
    std::int32_t api;
    std::vector<std::size_t> request;
    std::vector<std::size_t> answer;
    int pointers;  // the required pointer arguments, in argument order
    std::int32_t task_timeout;
    // Calls the export; its pointer argument `null_at` (when >= 0) is null.
    std::function<std::int32_t(int null_at)> call;
};

// The address of storage, or null for the pointer argument being left out.
template <typename T>
T* given(int index, int null_at, T& storage) {
    return index == null_at ? nullptr : &storage;
}

// Every row, answered with return code 0 and parameters of its answer sizes,
// sends its command with parameters of its request sizes, gives its time-out
// and reads the whole answer (status 0); each of its required pointers left
// out gives `nil` with nothing sent.
inline void check_rows(const std::vector<wire_row>& rows, std::int32_t nil) {
    for (const wire_row& row : rows) {
        SCOPED_TRACE(row.name);
        fake() = {};
        std::vector<std::string> answer{param(std::int32_t{0})};
        for (std::size_t i = 0; i < row.answer.size(); ++i) {
            answer.emplace_back(row.answer[i], static_cast<char>(0x11 * (i + 1)));
        }
        answer_with(answer);
        EXPECT_EQ(row.call(-1), 0);
        ASSERT_EQ(fake().sent.size(), 1u);
        const sent_call sent = call_of(fake().sent.back());
        EXPECT_EQ(sent.api, row.api);
        std::vector<std::size_t> sizes;
        for (const std::string& p : sent.params) {
            sizes.push_back(p.size());
        }
        EXPECT_EQ(sizes, row.request);
        EXPECT_EQ(fake().timeout, row.task_timeout);
        for (int i = 0; i < row.pointers; ++i) {
            SCOPED_TRACE(i);
            fake() = {};
            EXPECT_EQ(row.call(i), nil);
            EXPECT_TRUE(fake().sent.empty());
        }
    }
}

}  // namespace tirm::native_test
