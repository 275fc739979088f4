#pragma once

// The exports of the module libraries as their export lists name them (the
// files that their links and their exports checks read), tied to what the
// tests know of them: an export either sends a package, whose command the
// schema names after it (TIRM_IVE_Add sends TM_IVE_Add), or is answered on the
// host alone and named in k_answered_on_the_host. The libraries' row tables
// are held to the lists (expect_exports_send), and so is the card, which must
// serve every command that an export sends.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "tirm/pkg/modules.h"

namespace tirm::native_test {

// The exports that the host answers alone, sending no package: no row sends
// them and the card needs no handler for them.
inline constexpr const char* k_answered_on_the_host[] = {
    "TIRM_SYS_Init",
    "TIRM_SYS_Deinit",
    "TIRM_SYS_EnableTimestamp",
    "TIRM_SYS_Sleep",
    "TIRM_SYS_WakeLock",
    "TIRM_SYS_WakeUnlock",
    "TIRM_SYS_RegisterEventCb",
    "TIRM_SYS_UnregisterEventCb",
    "TIRM_IVE_NPU_CreateMatMulHandle",
    "TIRM_IVE_NPU_DestroyMatMulHandle",
    "TIRM_IVE_NPU_MatMul",
    "TIRM_IVPS_GetChnFd",
    "TIRM_IVPS_CloseAllFd",
    "TIRM_VENC_GetFd",
    "TIRM_VENC_JpegGetThumbnail",
};

inline bool answered_on_the_host(const std::string& name) {
    const auto end = std::end(k_answered_on_the_host);
    return std::find(std::begin(k_answered_on_the_host), end, name) != end;
}

// The C functions of the export lists, one list after another; a list that
// cannot be read, or names none, fails the test.
inline std::vector<std::string> exports_in(std::initializer_list<const char*> lists) {
    std::vector<std::string> names;
    for (const char* list : lists) {
        std::ifstream in(list);
        EXPECT_TRUE(in.is_open()) << "cannot read the export list " << list;
        const std::size_t before = names.size();
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("c ", 0) == 0) {
                names.push_back(line.substr(2));
            }
        }
        EXPECT_GT(names.size(), before) << list << " names no C function";
    }
    return names;
}

// The name of a value of a command enumeration, empty for one it does not hold.
template <typename Enum>
std::string name_if_valid(std::int32_t api, bool (*valid)(int), const std::string& (*name)(Enum)) {
    return valid(api) ? name(static_cast<Enum>(api)) : "";
}

// The schema's name of a command of a native module, empty for a value that
// names none.
inline std::string command_name(std::uint32_t module, std::int32_t api) {
    namespace schema = ::tirm::native::module;
    using pkg::native::DMADIM_API;
    using pkg::native::DSP_API;
    using pkg::native::ENGINE_API;
    using pkg::native::IVE_API;
    using pkg::native::IVPS_API;
    using pkg::native::SYS_API;
    using pkg::native::VDEC_API;
    using pkg::native::VENC_API;
    switch (module) {
        case pkg::native::SYS:
            return name_if_valid<SYS_API>(api, schema::sys::SYS_API_IsValid,
                                          schema::sys::SYS_API_Name);
        case pkg::native::VDEC:
            return name_if_valid<VDEC_API>(api, schema::vdec::VDEC_API_IsValid,
                                           schema::vdec::VDEC_API_Name);
        case pkg::native::VENC:
            return name_if_valid<VENC_API>(api, schema::venc::VENC_API_IsValid,
                                           schema::venc::VENC_API_Name);
        case pkg::native::IVPS:
            return name_if_valid<IVPS_API>(api, schema::ivps::IVPS_API_IsValid,
                                           schema::ivps::IVPS_API_Name);
        case pkg::native::IVE:
            return name_if_valid<IVE_API>(api, schema::ive::IVE_API_IsValid,
                                          schema::ive::IVE_API_Name);
        case pkg::native::ENGINE:
            return name_if_valid<ENGINE_API>(api, schema::engine::ENGINE_API_IsValid,
                                             schema::engine::ENGINE_API_Name);
        case pkg::native::DMADIM:
            return name_if_valid<DMADIM_API>(api, schema::dmadim::DMADIM_API_IsValid,
                                             schema::dmadim::DMADIM_API_Name);
        case pkg::native::DSP:
            return name_if_valid<DSP_API>(api, schema::dsp::DSP_API_IsValid,
                                          schema::dsp::DSP_API_Name);
        default:
            return "";
    }
}

// The tag of the log lines of a native module's library.
inline const char* library_tag(std::uint32_t module) {
    switch (module) {
        case pkg::native::SYS:
            return "sys";
        case pkg::native::VDEC:
            return "vdec";
        case pkg::native::VENC:
            return "venc";
        case pkg::native::IVPS:
            return "ivps";
        case pkg::native::IVE:
            return "ive";
        case pkg::native::ENGINE:
            return "engine";
        case pkg::native::DMADIM:
            return "dmadim";
        case pkg::native::DSP:
            return "dsp";
        default:
            return "";
    }
}

// The command an export sends (TIRM_IVE_Add: TM_IVE_Add), and the export that
// sends a command.
inline std::string command_sent_by(const std::string& export_name) {
    return export_name.rfind("TIRM_", 0) == 0 ? "TM_" + export_name.substr(5) : "";
}
inline std::string export_sending(const std::string& command) {
    return command.rfind("TM_", 0) == 0 ? "TIRM_" + command.substr(3) : "";
}

inline bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Every export either sends one of the commands (the schema's names of what
// the tests send: a library's rows, and the calls it tests apart from them) or
// is answered on the host; each command is sent by one export of the list, and
// named once.
inline void expect_exports_send(const std::vector<std::string>& exports,
                                const std::vector<std::string>& commands) {
    std::vector<std::string> sending;
    for (const std::string& command : commands) {
        const std::string name = export_sending(command);
        EXPECT_TRUE(contains(exports, name))
            << "the tests send \"" << command << "\", which no export of the list sends";
        EXPECT_FALSE(answered_on_the_host(name))
            << "the tests send " << command << ", yet " << name << " is named answered on the host";
        EXPECT_FALSE(contains(sending, name)) << "two rows send " << command;
        sending.push_back(name);
    }
    for (const std::string& name : exports) {
        EXPECT_TRUE(answered_on_the_host(name) || contains(sending, name))
            << name << " has no row: give it one, or name it in k_answered_on_the_host";
    }
}

}  // namespace tirm::native_test
