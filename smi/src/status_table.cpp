/*
 * Builds the status table in two stages, gathering and printing. gather_card_status starts one
 * thread per card, each thread fills a row of its own through collect_card_status and appends it
 * under a shared lock, and the rows are sorted once all threads have ended. print_status_table
 * then goes over the finished rows twice, first for the cards and then for their processes. A
 * reading that fails leaves "--" or 0 in its field, so the rest of the row is still shown.
 */
#include "status_table.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "collectors.h"
#include "device_manager.h"
#include "smi.h"
#include "tirm/os/process.h"
#include "tirm_rt/context.h"
#include "tirm_rt/version.h"

namespace tirm::smi {
namespace {

// clang-format off
constexpr const char* k_border =
    "+------------------------------------------------------------------------------------------------+\n";
// The inner widths of 41, 14 and 39 must match the headings and the row formats in
// print_status_table; a change to one needs the others changed too.
constexpr const char* k_row_border =
    "+-----------------------------------------+--------------+---------------------------------------+\n";
constexpr const char* k_card_heading[] = {
    "| Card  Name                     Firmware | Bus-Id       |                          Memory-Usage |\n",
    "| Fan   Temp                Pwr:Usage/Cap | CPU      NPU |                             CMM-Usage |\n",
    "|=========================================+==============+=======================================|\n",
};
constexpr const char* k_process_heading[] = {
    "| Processes:                                                                                     |\n",
    "| Card      PID  Process Name                                                   NPU Memory Usage |\n",
    "|================================================================================================|\n",
};
// clang-format on
// The widest process name shown.
constexpr std::size_t k_name_width = 66;

// N comes from the array itself, so the bound always fits the field. Longer text is cut and still
// terminated: an 8-byte field shows at most 7 characters.
template <std::size_t N>
void set_text(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

// MemTotal and the memory in use, MiB.
void read_memory(card_status& row) {
    // The zeros stand when the command fails, so the row then shows 0 MiB and not "--".
    std::uint32_t total = 0;
    std::uint32_t used = 0;
    const char* output = nullptr;
    if (shell(k_meminfo_cmd, k_memory_timeout, &output) == TIRM_SUCC && output != nullptr) {
        parse_meminfo(output, total, used);
    }
    // KiB to MiB, dropping the remainder: 2097152 >> 10 is 2048.
    row.mem_total = total >> 10;
    row.mem_used = used >> 10;
}

void read_temperature(card_status& row) {
    const char* output = nullptr;
    if (shell(k_temperature_cmd, k_short_timeout, &output) == TIRM_SUCC && output != nullptr) {
        set_text(row.temp, format_temperature(output).c_str());
    } else {
        set_text(row.temp, "--");
    }
}

// The host processes using card `id`, the tool itself left out.
void read_processes(card_status& row, std::int32_t id) {
    tirmrtDevicePidInfo info{};
    // On failure the card simply has no process lines; its row is still shown.
    if (tirmrtGetDevicePidInfo(id, &info) != TIRM_SUCC) {
        return;
    }
    const auto own = static_cast<std::int32_t>(os::process_id());
    for (std::uint32_t i = 0; i < info.num; ++i) {
        const auto pid = static_cast<std::int32_t>(info.pids[i]);
        // No host process has an id of 0 or below: such an entry is a slot the
        // driver left empty because a process went away meanwhile.
        if (pid == own || pid <= 0) {
            continue;
        }
        process_usage p;
        p.pid = pid;
        p.name = get_process_name(pid);
        // The status is ignored on purpose of the listing: a process that holds no NPU memory
        // counts as a failed query, yet it belongs in the table with 0 KiB.
        get_process_npu_memory(pid, p.npu_mem);
        row.processes.push_back(std::move(p));
    }
    // The runtime allocates the id array and leaves it to the caller to free.
    std::free(info.pids);
}

}  // namespace

void collect_card_status(std::vector<card_status>& rows, std::uint32_t index, std::int32_t id,
                         std::mutex& lock) {
    tirmrtContext context = nullptr;
    // The collectors below, shell among them, name no card: they reach it through the context made
    // here on this thread, so this has to come first.
    tirmrtCreateContext(&context, id);
    if (context != nullptr) {
        card_status row;
        row.card = index;
        const char* soc = tirmrtGetSocName();
        set_text(row.name, soc != nullptr ? soc : "--");
        set_text(row.firmware, get_firmware_version().c_str());
        tirmrtDeviceBusInfo bus{};
        if (tirmrtGetDeviceBusInfo(id, &bus) == TIRM_SUCC) {
            std::snprintf(row.bus_id, sizeof(row.bus_id), "%04X:%02X:%02X.%X", bus.domain, bus.bus,
                          bus.device, bus.function);
        } else {
            set_text(row.bus_id, "--");
        }
        read_memory(row);
        std::uint32_t cmm_total = 0;
        std::uint32_t cmm_used = 0;
        // The status is not checked; a failed query shows as 0 MiB.
        get_cmm_usage(cmm_total, cmm_used);
        row.cmm_total = cmm_total >> 10;
        row.cmm_used = cmm_used >> 10;
        // Fan and power are not queried: their columns hold fixed texts.
        set_text(row.fan, "--");
        read_temperature(row);
        set_text(row.power, "-- / --");
        double usage = 0;
        if (get_cpu_usage(usage) == TIRM_SUCC) {
            std::snprintf(row.cpu, sizeof(row.cpu), "%d%%", truncate_to_int(usage));
        } else {
            set_text(row.cpu, "--");
        }
        npu_table npu;
        if (get_npu_usage(npu) == 0) {
            std::snprintf(row.npu, sizeof(row.npu), "%d%%", npu_average(npu));
        } else {
            set_text(row.npu, "--");
        }
        read_processes(row, id);
        // Taken only after every query is done, so slow cards do not hold each other up; it guards
        // just the append to the shared rows.
        std::lock_guard<std::mutex> guard(lock);
        rows.push_back(row);
    }
    // A null context is refused with a status that does not matter here.
    tirmrtDestroyContext(context);
}

std::vector<card_status> gather_card_status(const std::vector<std::uint32_t>& ids,
                                            const card_collector& collect) {
    // The threads use rows and lock by reference, so both must outlive them; the joins below
    // ensure that.
    std::vector<card_status> rows;
    std::mutex lock;
    std::vector<std::thread> threads;
    threads.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // std::thread copies its arguments, hence std::ref for the two shared ones. The position
        // i, not the card id, becomes the row's number.
        threads.emplace_back(collect, std::ref(rows), static_cast<std::uint32_t>(i),
                             static_cast<std::int32_t>(ids[i]), std::ref(lock));
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Rows arrive in the order the threads finish. A card without a row leaves a gap in the
    // numbers: if position 0 fails, the first row is still card 1.
    std::sort(rows.begin(), rows.end(),
              [](const card_status& a, const card_status& b) { return a.card < b.card; });
    return rows;
}

void print_status_table(std::FILE* out, const std::vector<card_status>& rows) {
    const std::string tool = std::string("TIRM-SMI  ") + k_version;
    const std::string driver = std::string("Driver  ") + k_version;
    std::fputs(k_border, out);
    std::fprintf(out, "| %-32s                              %32s |\n", tool.c_str(),
                 driver.c_str());
    std::fputs(k_row_border, out);
    for (const char* line : k_card_heading) {
        std::fputs(line, out);
    }
    for (const card_status& r : rows) {
        std::fprintf(out, "| %4d  %-16s %16s | %12s |           %8d MiB / %8d MiB |\n",
                     static_cast<int>(r.card), r.name, r.firmware, r.bus_id,
                     static_cast<int>(r.mem_used), static_cast<int>(r.mem_total));
        std::fprintf(out, "| %4s  %4s %28s | %-6s%6s |           %8d MiB / %8d MiB |\n", r.fan,
                     r.temp, r.power, r.cpu, r.npu, static_cast<int>(r.cmm_used),
                     static_cast<int>(r.cmm_total));
        std::fputs(k_row_border, out);
    }
    std::fputs("\n", out);
    std::fputs(k_border, out);
    for (const char* line : k_process_heading) {
        std::fputs(line, out);
    }
    // The closing border is printed only below at least one process line; without any, the output
    // ends with the heading.
    bool any = false;
    for (const card_status& r : rows) {
        for (const process_usage& p : r.processes) {
            // The name is cut to 66 bytes and padded to the same width, which keeps the right
            // border in line.
            std::fprintf(out, "| %4d %8d  %-66s %8d KiB |\n", static_cast<int>(r.card), p.pid,
                         p.name.substr(0, k_name_width).c_str(), p.npu_mem);
            any = true;
        }
    }
    if (any) {
        std::fputs(k_border, out);
    }
}

void tirm_smi_show_status() {
    // The call to devices() starts the runtime, if it is not yet running, before any card thread
    // exists. It gives the current selection, so a narrowed one yields a shorter table.
    print_status_table(
        stdout, gather_card_status(device_manager::get_instance().devices(), collect_card_status));
}

}  // namespace tirm::smi
