/*
 * Carries out the maintenance commands and prints what the selected cards answer. Every command
 * but the reboot goes through for_each_card, which makes one card current at a time, so the shell
 * calls and collectors inside a step reach that card without being given its id. The info commands
 * wrap this in show_info, which frames each card's answer as a block. A card that fails gets "--",
 * an error line or no output, and the loop moves on to the next. The reboot instead starts and
 * finalises the runtime itself.
 */
#include "commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collectors.h"
#include "device_manager.h"
#include "smi.h"
#include "tirm_npu.h"
#include "tirm_rt/log.h"
#include "tirm_rt/runtime.h"

namespace tirm::smi {
namespace {

// Milliseconds.
constexpr std::int32_t k_default_shell_timeout = 10000;
// For values that are already text; numeric values use formats of their own with the same
// 20-column label.
constexpr const char* k_label = "%-20s: %s\n";

// Runs step(id) for each selected card that can be made current.
template <typename Step>
void for_each_card(Step step) {
    // The list is held by reference, so a step must not call set_devices, which would replace it
    // during the loop.
    for (std::uint32_t id : device_manager::get_instance().devices()) {
        // The guard lives for one pass: its destructor resets this card before the next one is
        // made current.
        active_device_guard guard(static_cast<std::int32_t>(id));
        if (guard.active()) {
            step(guard.id());
        }
    }
}

// The info block of each selected card: its id, what print writes, an empty line.
template <typename Print>
void show_info(Print print) {
    // A card that cannot be made current prints no block at all, not even its id. A return inside
    // print leaves only that callable, so the closing empty line still follows.
    for_each_card([&print](std::int32_t id) {
        std::printf("%-20s: %d (0x%x)\n", "Device ID", id, static_cast<unsigned>(id));
        print();
        std::printf("\n");
    });
}

}  // namespace

void tirm_smi_show_temperature() {
    show_info([] {
        const char* output = nullptr;
        if (shell(k_temperature_cmd, k_short_timeout, &output) == TIRM_SUCC && output != nullptr) {
            std::printf("%-20s: %d\n", "temperature", read_int(output));
        } else {
            std::printf(k_label, "temperature", "--");
        }
    });
}

void tirm_smi_show_memory() {
    show_info([] {
        const char* output = nullptr;
        if (shell(k_meminfo_cmd, k_memory_timeout, &output) != TIRM_SUCC || output == nullptr) {
            std::printf(k_label, "Mem Usage", "--");
            return;
        }
        // Walks the text without changing it. A line "MemTotal:   2048 kB" gives the key
        // "MemTotal" and the value "   2048 kB", shown as "2048 kB" right-aligned in 11 columns.
        for (const char* line = output; *line != '\0';) {
            const char* end = std::strchr(line, '\n');
            const std::size_t length = end != nullptr ? end - line : std::strlen(line);
            // The copy ends the scan at this line; on the whole text, a line without a colon would
            // let the key run on into the next one.
            const std::string text(line, length);
            char key[64] = {};
            char value[64] = {};
            // Both parts must be filled, so a line with no colon, nothing after it, or a key above
            // 63 characters is skipped. Longer values are cut at 63.
            if (std::sscanf(text.c_str(), "%63[^:]:%63[^\n]", key, value) == 2) {
                const char* shown = value + std::strspn(value, " ");
                std::printf("%-20s: %11s\n", key, shown);
            }
            // A last line without a newline advances only to the terminator, which ends the loop.
            line += end != nullptr ? length + 1 : length;
        }
    });
}

void tirm_smi_show_cmm() {
    show_info([] {
        std::uint32_t total = 0;
        std::uint32_t used = 0;
        if (get_cmm_usage(total, used) != 0) {
            std::printf(k_label, "CMM Usage", "--");
            return;
        }
        std::printf("%-20s: %8d KiB\n", "CMM Total", static_cast<int>(total));
        std::printf("%-20s: %8d KiB\n", "CMM Used", static_cast<int>(used));
        std::printf("%-20s: %8d kiB\n", "CMM Remain", static_cast<int>(total - used));
    });
}

void tirm_smi_show_cpu() {
    show_info([] {
        const char* output = nullptr;
        if (shell(k_top_cmd, k_short_timeout, &output) != TIRM_SUCC) {
            std::printf(k_label, "CPU Usage (%)", "--");
            return;
        }
        double usage = 0;
        std::string cpu_line;
        std::string load_line;
        // Success without output is not treated as a failure here: usage stays 0 and both texts
        // stay empty.
        if (output != nullptr) {
            parse_top_output(output, cpu_line, load_line, usage);
        }
        std::printf("%-20s: %.2f%%\n", "CPU Usage (%)", usage);
        std::printf(k_label, "CPU", cpu_line.c_str());
        std::printf("%-20s: %s", "Load average", load_line.c_str());
    });
}

void tirm_smi_show_npu() {
    show_info([] {
        const char* version = TIRM_ENGINE_GetVersion();
        std::printf(k_label, "engine version",
                    version != nullptr && version[0] != '\0' ? version : "--");
        npu_table table;
        // A failed query and an empty table look the same to the user. The engine version above is
        // printed in either case.
        if (get_npu_usage(table) != 0 || table.empty()) {
            std::printf(k_label, "NPU Usage (%)", "--");
            return;
        }
        for (const auto& [core, utilization] : table) {
            std::printf("%-20s: %s%%\n", core.c_str(), utilization.c_str());
        }
    });
}

void tirm_smi_cat_proc(const char* command) {
    for_each_card([command](std::int32_t) {
        const char* output = nullptr;
        // A card that fails or gives no output adds nothing here, so the text printed carries no
        // mark of which card it came from.
        if (shell(command, k_proc_timeout, &output) == TIRM_SUCC && output != nullptr) {
            std::printf("%s", output);
        }
    });
}

void tirm_smi_set_cpu_freq(std::uint32_t frequency) {
    // The card's own shell does the write, so the path is one on the card, not on the host. A
    // frequency of 800000 gives "echo 800000 > ...".
    const std::string command = "echo " + std::to_string(frequency) +
                                " > /sys/devices/system/cpu/cpufreq/policy0/scaling_setspeed";
    for_each_card([&](std::int32_t id) {
        const char* output = nullptr;
        const tirmrtStatus ret = shell(command.c_str(), k_short_timeout, &output);
        if (ret == TIRM_SUCC) {
            std::printf("set cpu frequency %d to device %d succeed.\n", static_cast<int>(frequency),
                        id);
            std::printf("\n");
        } else {
            TIRM_SMI_ERROR("tirm_smi_set_cpu_freq",
                           "set cpu frequency %d to device %d fail, ret = 0x%X",
                           static_cast<int>(frequency), id, ret);
        }
    });
}

void tirm_smi_dump_device_log(int type, const std::string& path) {
    for_each_card([&](std::int32_t id) {
        // Only a refusal is reported; a dump that succeeds prints nothing.
        const tirmrtStatus ret = tirmrtLog(type, 0, path.c_str());
        if (ret != TIRM_SUCC) {
            TIRM_SMI_ERROR("tirm_smi_dump_device_log", "dump log from device %d fail, ret = 0x%X",
                           id, ret);
        }
    });
}

std::int32_t shell_timeout() {
    const char* text = std::getenv("TIRM_SHELL_TIMEOUT");
    // The default covers only an unset variable. "5000" gives 5000, while text that does not start
    // with a number gives 0 rather than the default.
    return text != nullptr ? read_int(text) : k_default_shell_timeout;
}

void tirm_smi_execute_shell_cmd(const char* command, const char* const* args, std::uint64_t count) {
    // Read once, ahead of the loop, so every card gets the same limit.
    const std::int32_t timeout = shell_timeout();
    for_each_card([&](std::int32_t id) {
        const char* output = nullptr;
        const tirmrtStatus ret = shell(command, timeout, &output, args, count);
        if (ret == TIRM_SUCC) {
            if (output != nullptr) {
                std::printf("%s", output);
            }
            std::printf("\n");
            // Shows this card's output before the next card's command starts, which may take up to
            // the whole time-out, even when standard output is a pipe.
            std::fflush(stdout);
        } else {
            TIRM_SMI_ERROR("tirm_smi_execute_shell_cmd",
                           "execute shell %s on device %d fail, ret = 0x%x", command, id, ret);
        }
    });
}

void tirm_smi_reboot_device(std::int32_t index) {
    // This start is paired with the tirmFinalize at the end, which every path after a successful
    // start reaches.
    if (tirmInit(nullptr) != TIRM_SUCC) {
        return;
    }
    tirmrtDeviceList list{};
    tirmrtGetDeviceList(&list);
    // Limits the reported number to the entries the array can hold.
    const std::int32_t count =
        static_cast<std::int32_t>(list.num < TIRM_MAX_DEVICES ? list.num : TIRM_MAX_DEVICES);
    // An index at or above the count does nothing and prints nothing.
    if (index < count) {
        // A negative index stands for the first entry, so -1 acts as 0 does.
        const std::int32_t id = list.devices[index < 0 ? 0 : index];
        // Success is claimed only if the card can also be made current after the reboot; the reset
        // below undoes that step.
        if (tirmrtRebootDevice(id) == TIRM_SUCC && tirmrtSetDevice(id) == TIRM_SUCC) {
            tirmrtResetDevice(id);
            std::printf("reboot device %d success\n", id);
        }
    }
    tirmFinalize();
}

}  // namespace tirm::smi
