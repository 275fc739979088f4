// The status table: rows gathered on one thread per card, printed in card
// order, compared line by line with the expected table.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "status_table.h"
#include "text_lines.h"

namespace {

using namespace tirm::smi;
using test::lines_of;

// The array size is deduced from the field itself, so a text that is too long is cut to N - 1
// characters and the field still ends with a null.
template <std::size_t N>
void set(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

// Prints the table into memory instead of a file. The stream allocates the buffer, and the caller
// must free it.
std::string printed(const std::vector<card_status>& rows) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    print_status_table(out, rows);
    // The buffer and its size are final only after the stream is flushed or closed, so this comes
    // before the copy.
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// A file that cannot be opened gives an empty text and no failure of its own, so a test using it
// has to notice that itself.
std::string golden(const char* name) {
    std::ifstream in(std::string(TIRM_SMI_GOLDEN_DIR) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The row a card at `index` would give.
card_status row_of(std::uint32_t index) {
    card_status r;
    r.card = index;
    set(r.fan, "--");
    set(r.power, "-- / --");
    // Card 0 has real figures and two processes, one with a name of 100 characters. Any other
    // index gives a row of placeholders and one process with an empty name, so both extremes of
    // the name column are printed.
    if (index == 0) {
        set(r.name, "TM310N");
        set(r.firmware, "V3.10.2");
        set(r.bus_id, "0000:11:00.0");
        r.mem_used = 300;
        r.mem_total = 2048;
        r.cmm_used = 4;
        r.cmm_total = 256;
        set(r.temp, "46C");
        set(r.cpu, "4%");
        set(r.npu, "30%");
        r.processes = {{4321, "/usr/bin/infer", 4096}, {4400, "/" + std::string(99, 'a'), 0}};
    } else {
        set(r.name, "UNKNOWN");
        set(r.firmware, "--");
        set(r.bus_id, "--");
        set(r.temp, "--");
        set(r.cpu, "--");
        set(r.npu, "--");
        r.processes = {{77, "", 12}};
    }
    return r;
}

TEST(smi_status_table, cards_finishing_in_reverse_order_print_in_card_order) {
    // Card 0 finishes only after card 1 has appended its row; card 2 gets no
    // context and so no row.
    std::mutex order_lock;
    // order_lock guards the flags and the list of arrivals, while the lock handed to the collector
    // guards the rows. No thread holds both at once, so they cannot block each other.
    std::condition_variable second_done;
    bool second_appended = false;
    bool first_waited = false;
    std::vector<std::uint32_t> appended;
    const card_collector collect = [&](std::vector<card_status>& rows, std::uint32_t index,
                                       std::int32_t, std::mutex& lock) {
        if (index == 2) {
            return;
        }
        if (index == 0) {
            std::unique_lock<std::mutex> wait(order_lock);
            // The condition also covers card 1 finishing before this wait begins. If the cards
            // were collected one after another, card 1 could not run meanwhile, and the time limit
            // turns that into a failed check instead of a hang.
            first_waited = second_done.wait_for(wait, std::chrono::seconds(30),
                                                [&] { return second_appended; });
        }
        {
            // Taken only after the wait is over. Holding it while waiting would keep card 1 from
            // appending its row.
            std::lock_guard<std::mutex> guard(lock);
            rows.push_back(row_of(index));
        }
        std::lock_guard<std::mutex> guard(order_lock);
        appended.push_back(index);
        if (index == 1) {
            // Set after the row of card 1 is in, so card 0 cannot append before it.
            second_appended = true;
            second_done.notify_all();
        }
    };
    const std::vector<card_status> rows = gather_card_status({1, 2, 3}, collect);
    EXPECT_TRUE(first_waited);
    // This proves that the rows arrived in reverse, so the card order of the printed table is not
    // a matter of luck.
    EXPECT_EQ(appended, (std::vector<std::uint32_t>{1, 0}));
    ASSERT_EQ(rows.size(), 2u);

    const std::vector<std::string> got = lines_of(printed(rows));
    const std::vector<std::string> expected = lines_of(golden("status_table.txt"));
    ASSERT_FALSE(expected.empty());
    for (std::size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
        EXPECT_EQ(i < got.size() ? got[i] : "<none>", i < expected.size() ? expected[i] : "<none>")
            << "line " << i + 1;
    }
    for (const std::string& line : got) {
        // A full line is two borders around 96 characters.
        EXPECT_TRUE(line.empty() || line.size() == 98) << line;
    }
}

TEST(smi_status_table, without_processes_the_section_ends_after_its_heading) {
    std::vector<card_status> rows = {row_of(0), row_of(1)};
    for (card_status& r : rows) {
        r.processes.clear();
    }
    const std::vector<std::string> lines = lines_of(printed(rows));
    // The expected table has the same two cards with three processes between them, so it is four
    // lines longer: one for each process and the closing border.
    const std::vector<std::string> with = lines_of(golden("status_table.txt"));
    // Everything up to the process heading is the same; no process line and no
    // closing border follow it.
    ASSERT_EQ(lines.size(), with.size() - 4);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], with[i]) << "line " << i + 1;
    }
    EXPECT_EQ(lines.back(), std::string("|") + std::string(96, '=') + "|");
}

TEST(smi_status_table, no_cards_print_the_frames_only) {
    // The collector fails the test when called, so an empty list of cards must start no collection
    // at all.
    EXPECT_TRUE(gather_card_status({}, [](auto&, auto, auto, auto&) { FAIL(); }).empty());
    const std::vector<std::string> lines = lines_of(printed({}));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[5],
              "|=========================================+==============+================"
              "=======================|");
    EXPECT_EQ(lines[6], "");
}

TEST(smi_status_table, long_texts_widen_their_lines) {
    card_status r = row_of(1);
    r.processes.clear();
    set(r.name, std::string(40, 'n').c_str());  // kept to the field's 31 characters
    const std::vector<std::string> lines = lines_of(printed({r}));
    // The name column is 16 wide and the name has 31 characters, so the line grows by 15, from 98
    // to 113. The rest of the line moves right and is not cut.
    EXPECT_EQ(lines[6].size(), 98u + 31 - 16);
    EXPECT_NE(lines[6].find(std::string(31, 'n') + " "), std::string::npos);
}

}  // namespace
