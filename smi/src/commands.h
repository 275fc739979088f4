#pragma once

// The maintenance commands. Each works on the selected cards in turn (the
// command line selects one), reports on standard output and returns nothing.

#include <cstdint>
#include <string>

namespace tirm::smi {

void tirm_smi_show_temperature();
void tirm_smi_show_memory();
void tirm_smi_show_cmm();
void tirm_smi_show_cpu();
void tirm_smi_show_npu();
// Prints the output of one of the card's status files.
void tirm_smi_cat_proc(const char* command);
// kHz, one of the card's operating points.
void tirm_smi_set_cpu_freq(std::uint32_t frequency);
void tirm_smi_dump_device_log(int type, const std::string& path);
void tirm_smi_execute_shell_cmd(const char* command, const char* const* args, std::uint64_t count);
// Asks the runtime to reboot the card at index; the runtime of this host
// refuses. Works without the card list, on a runtime of its own.
void tirm_smi_reboot_device(std::int32_t index);

// The time-out of `sh`: TIRM_SHELL_TIMEOUT read as atoi reads it, else 10000 ms.
std::int32_t shell_timeout();

}  // namespace tirm::smi
