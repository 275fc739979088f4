// The simulated card serves what the module libraries send: every export of a
// library's export list that is not answered on the host sends the command
// named after it (the libraries' unit tests hold their rows to that), and the
// card's module has a handler for each such command.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "export_list.h"
#include "tirm/test/sim_fixture.h"

namespace tirm::native_test {
namespace {

struct module_library {
    const char* export_list;
    std::uint32_t module;
};

const module_library k_libraries[] = {
    {TIRM_NPU_EXPORT_LIST, pkg::native::ENGINE},    {TIRM_SYS_EXPORT_LIST, pkg::native::SYS},
    {TIRM_DMADIM_EXPORT_LIST, pkg::native::DMADIM}, {TIRM_DSP_EXPORT_LIST, pkg::native::DSP},
    {TIRM_IVPS_EXPORT_LIST, pkg::native::IVPS},     {TIRM_IVE_EXPORT_LIST, pkg::native::IVE},
    {TIRM_VENC_EXPORT_LIST, pkg::native::VENC},     {TIRM_VDEC_EXPORT_LIST, pkg::native::VDEC},
};

using card_commands = rt::integration::one_card;

TEST_F(card_commands, every_command_a_library_sends_has_its_handler_on_the_card) {
    for (const module_library& library : k_libraries) {
        SCOPED_TRACE(library.export_list);
        std::vector<std::int32_t> served;
        ASSERT_TRUE(sim::card::get_served_commands(1, library.module, &served));
        std::vector<std::string> names;
        for (const std::int32_t api : served) {
            names.push_back(command_name(library.module, api));
        }
        for (const std::string& name : exports_in({library.export_list})) {
            if (answered_on_the_host(name)) {
                continue;
            }
            const std::string command = command_sent_by(name);
            EXPECT_TRUE(contains(names, command))
                << name << " sends " << command << ", which the card's module " << library.module
                << " has no handler for";
        }
    }
}

TEST(answered_on_the_host, names_only_exports_of_the_libraries) {
    std::vector<std::string> exports;
    for (const module_library& library : k_libraries) {
        const std::vector<std::string> names = exports_in({library.export_list});
        exports.insert(exports.end(), names.begin(), names.end());
    }
    for (const char* name : k_answered_on_the_host) {
        EXPECT_TRUE(contains(exports, name))
            << name << " is named answered on the host but no library exports it";
    }
}

}  // namespace
}  // namespace tirm::native_test
