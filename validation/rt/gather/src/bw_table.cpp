// The all-gather bandwidth table.

#include "bw_table.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace tirm::validation {
namespace {

// The limit itself is still printed as a number, as the comparison is strict. From 1000 on, a
// figure would outgrow the seven characters of its column.
constexpr float k_timeout_ms = 999.0f;
constexpr std::uint64_t k_largest_total = 8 * 1024 * 1024;

// The attribute lets the compiler check the arguments against the format: the format is parameter
// 2 and its values start at parameter 3.
void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the length the whole text would have had, which can exceed what it
        // stored. Of a longer text only the 255 characters in the buffer are appended; an error,
        // which gives a negative n, adds nothing.
        out.append(line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
    }
}

struct rank_summary {
    float min = 0;
    float max = 0;
    float mean = 0;
};

rank_summary summarise(const bw_figures& figures) {
    rank_summary s;
    // Both start from the first figure, because a minimum starting at 0 would stay 0 for positive
    // times.
    s.min = figures[0];
    s.max = figures[0];
    float sum = 0;
    for (float f : figures) {
        s.min = f < s.min ? f : s.min;
        s.max = f > s.max ? f : s.max;
        sum += f;
    }
    // Divides by all ten figures, even when a rank delivered fewer: five of 2.0 and five left at 0
    // give a mean of 1.0 and a minimum of 0.
    s.mean = sum / static_cast<float>(k_bw_figures);
    return s;
}

}  // namespace

std::vector<std::uint64_t> bw_sizes(std::uint32_t world_size) {
    std::vector<std::uint64_t> sizes;
    // A world size of 0 counts as 1 to avoid dividing by zero. With 3 ranks the limit is 8388608 /
    // 3 = 2796202, so the last size is 2097152.
    const std::uint64_t largest = k_largest_total / (world_size == 0 ? 1 : world_size);
    for (std::uint64_t size = 256; size <= largest; size *= 2) {
        sizes.push_back(size);
    }
    return sizes;
}

std::string bw_table(const std::vector<bw_size_run>& runs,
                     const std::vector<std::uint32_t>& devices) {
    const std::string separator(137, '-');
    std::string out = separator + "\n";
    out +=
        "|  size   |  id  |    1       2       3       4      5        6       7       8       9  "
        "    10    |   min   |   max   | all avg | MB/s |\n";
    out += separator + "\n";
    const std::size_t ranks = devices.size();
    for (const bw_size_run& run : runs) {
        std::vector<rank_summary> summaries;
        float sum_of_means = 0;
        bool all_passed = true;
        // All ranks are summarised before a row is written, because the first row already shows
        // the mean over every rank.
        for (std::size_t j = 0; j < ranks; ++j) {
            summaries.push_back(summarise(run.figures[j]));
            sum_of_means += summaries.back().mean;
            all_passed = all_passed && run.passed[j];
        }
        const float avg = sum_of_means / static_cast<float>(ranks);
        // Each rank gets `size` bytes from every other rank, and the factor 1000 turns bytes per
        // ms into bytes per second. Two ranks with 1048576 bytes and a mean of 1 ms give 1048576 *
        // 1 * 1000 / 1048576 / 1 = 1000.
        const float bytes = static_cast<float>(run.size * (ranks - 1) * 1000);
        const float rate = bytes * (1.0f / 1048576.0f) / avg;
        for (std::size_t j = 0; j < ranks; ++j) {
            if (j == 0) {
                append(out, "| %7zu | %4u | ", static_cast<std::size_t>(run.size), devices[j]);
            } else {
                append(out, "|         | %4u | ", devices[j]);
            }
            if (run.passed[j]) {
                for (float f : run.figures[j]) {
                    // "TIMEOUT " has eight characters, like a printed figure with its space, so
                    // the columns stay aligned.
                    if (f > k_timeout_ms) {
                        out += "TIMEOUT ";
                    } else {
                        append(out, "%7.3f ", static_cast<double>(f));
                    }
                }
                append(out, "| %7.3f | %7.3f |", static_cast<double>(summaries[j].min),
                       static_cast<double>(summaries[j].max));
            } else {
                out +=
                    " --.--   --.--   --.--   --.--   --.--   --.--   --.--   --.--   --.--   "
                    "--.--  |  --.--  |  --.--  |";
            }
            if (j != 0) {
                out += "         |      |\n";
            } else if (!all_passed) {
                out += "   N/A   |  N/A |\n";
            } else if (!(avg > 0) || !std::isfinite(rate) ||
                       rate >= static_cast<float>(std::numeric_limits<unsigned>::max())) {
                // No rate to show: the card gave no figures, or figures too
                // small to make one.
                append(out, " %7.3f |  N/A |\n", static_cast<double>(avg));
            } else {
                // The cast cuts off the fraction, so a rate below 1 shows as 0.
                append(out, " %7.3f |  %3u |\n", static_cast<double>(avg),
                       static_cast<unsigned>(rate));
            }
        }
        out += separator + "\n";
    }
    return out;
}

}  // namespace tirm::validation
