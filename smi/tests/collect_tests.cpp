// The collectors against simulated cards, in this process: what a row holds,
// the processes the driver lists, a card without a context, and the NPU memory
// of a process that loaded a model.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "collectors.h"
#include "status_table.h"
#include "tirm/driver/ioctl.h"
#include "tirm/os/process.h"
#include "tirm/sim/card.h"
#include "tirm/sim/driver.h"
#include "tirm/sim/model.h"
#include "tirm_rt.h"

namespace {

using namespace tirm::smi;
namespace model = ::tirm::sim::model;

class smi_collect : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TIRM_SIM_CARDS", "2", 1);
        ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    }
    void TearDown() override {
        tirm::sim::driver::instance().set_answer_hook({});
        EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
    }
    static std::vector<card_status> gather() {
        return gather_card_status({1, 2}, collect_card_status);
    }
};

TEST_F(smi_collect, rows_hold_what_the_cards_report) {
    const std::vector<card_status> rows = gather();
    ASSERT_EQ(rows.size(), 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        const card_status& r = rows[i];
        EXPECT_EQ(r.card, i);
        EXPECT_STREQ(r.name, "TM310N");
        EXPECT_STREQ(r.firmware, "V3.10.2");
        char bus[16];
        std::snprintf(bus, sizeof(bus), "0000:%02X:00.0", tirm::sim::driver::bus_number(i + 1));
        EXPECT_STREQ(r.bus_id, bus);
        EXPECT_EQ(r.mem_total, 2048u);
        EXPECT_GT(r.mem_used, 0u);
        EXPECT_LT(r.mem_used, r.mem_total);
        EXPECT_EQ(r.cmm_total, 256u);
        EXPECT_EQ(r.cmm_used, 0u);
        EXPECT_STREQ(r.fan, "--");
        EXPECT_STREQ(r.power, "-- / --");
        EXPECT_TRUE(std::regex_match(r.temp, std::regex("[3-6][0-9]C"))) << r.temp;
        EXPECT_TRUE(std::regex_match(r.cpu, std::regex("[0-9]{1,3}%"))) << r.cpu;
        EXPECT_STREQ(r.npu, "0%");
        // This process is the only one using the cards, and it is never listed.
        EXPECT_TRUE(r.processes.empty());
    }
}

TEST_F(smi_collect, processes_the_driver_lists_are_named_and_the_tool_left_out) {
    const auto parent = static_cast<std::uint32_t>(::getppid());
    // The driver lists another process in place of this one.
    tirm::sim::driver::instance().set_answer_hook(
        [parent](std::uint32_t code, std::uint8_t* answer, std::size_t size) {
            if (code == tirm::driver::IOC_TM_PID_INFO_GET && size >= sizeof(parent)) {
                std::memcpy(answer, &parent, sizeof(parent));
            }
            return 0;
        });
    const std::vector<card_status> rows = gather();
    ASSERT_EQ(rows.size(), 2u);
    for (const card_status& r : rows) {
        ASSERT_EQ(r.processes.size(), 1u);
        EXPECT_EQ(r.processes[0].pid, static_cast<std::int32_t>(parent));
        EXPECT_EQ(r.processes[0].name, tirm::os::process_image_path(parent));
        EXPECT_EQ(r.processes[0].npu_mem, 0);
    }

    // A count above the processes there are leaves empty slots (id 0), which
    // name no process.
    tirm::sim::driver::instance().set_answer_hook(
        [](std::uint32_t code, std::uint8_t* answer, std::size_t size) {
            if (code == tirm::driver::IOC_TM_PID_NUM_GET &&
                size == sizeof(tirm::driver::pid_num_request)) {
                reinterpret_cast<tirm::driver::pid_num_request*>(answer)->num = 3;
            }
            return 0;
        });
    for (const card_status& r : gather()) {
        EXPECT_TRUE(r.processes.empty());
    }
}

TEST_F(smi_collect, a_card_without_a_context_has_no_row) {
    // The driver grants card 1 no ports, so no context can be made on it.
    tirm::sim::driver::instance().set_answer_hook(
        [](std::uint32_t code, std::uint8_t* answer, std::size_t size) {
            tirm::driver::port_request r{};
            if (code == tirm::driver::IOC_TM_PORT_REQUEST && size == sizeof(r)) {
                std::memcpy(&r, answer, sizeof(r));
                return r.kind == tirm::driver::k_ports_request && r.device == 1 ? EBUSY : 0;
            }
            return 0;
        });
    const std::vector<card_status> rows = gather();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].card, 1u);
    EXPECT_STREQ(rows[0].name, "TM310N");
}

TEST_F(smi_collect, npu_memory_of_the_process_that_loaded_a_model) {
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    ASSERT_EQ(tirmrtEngineInit(0), TIRM_SUCC);
    model::description d;
    d.cmm_size = 3 << 20;
    d.sys_size = 1 << 20;
    d.inputs = {{"in", model::k_layout_none, model::k_type_uint8, {{16, {16}}}}};
    d.outputs = {{"out", model::k_layout_none, model::k_type_uint8, {{16, {16}}}}};
    const std::vector<std::uint8_t> image = model::build(d);
    ASSERT_FALSE(image.empty());
    void* copy = nullptr;
    ASSERT_EQ(tirmrtMalloc(&copy, image.size(), 0), TIRM_SUCC);
    ASSERT_EQ(tirmrtMemcpy(copy, image.data(), image.size(), TIRM_MEMCPY_HOST_TO_DEVICE),
              TIRM_SUCC);
    std::uint64_t id = 0;
    ASSERT_EQ(tirmrtEngineLoadFromMem(copy, image.size(), &id), TIRM_SUCC);
    EXPECT_EQ(tirmrtFree(copy), TIRM_SUCC);

    const auto own = static_cast<std::int32_t>(tirm::os::process_id());
    std::int32_t kib = -1;
    EXPECT_EQ(get_process_npu_memory(own, kib), 0);
    EXPECT_EQ(kib, 3072);
    // Another process holds none: the card answers nothing, which counts as a
    // failed query. The card's totals count the block.
    EXPECT_EQ(get_process_npu_memory(own + 1, kib), 1);
    EXPECT_EQ(kib, 0);
    std::uint32_t total = 0;
    std::uint32_t used = 0;
    EXPECT_EQ(get_cmm_usage(total, used), 0);
    EXPECT_EQ(total, 256u * 1024);
    EXPECT_EQ(used, 3072u);

    EXPECT_EQ(tirmrtEngineUnload(id), TIRM_SUCC);
    EXPECT_EQ(get_process_npu_memory(own, kib), 1);
    EXPECT_EQ(kib, 0);
    EXPECT_EQ(tirmrtEngineFinalize(), TIRM_SUCC);
    EXPECT_EQ(tirmrtResetDevice(1), TIRM_SUCC);
}

TEST_F(smi_collect, collectors_without_a_card_report_failure) {
    // This thread has no current card: every shell command fails.
    std::uint32_t total = 7;
    std::uint32_t used = 7;
    EXPECT_EQ(get_cmm_usage(total, used), 1);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(get_firmware_version(), "--");
    std::int32_t kib = 7;
    EXPECT_EQ(get_process_npu_memory(1, kib), 1);
    EXPECT_EQ(kib, 0);
    double usage = 7;
    EXPECT_NE(get_cpu_usage(usage), TIRM_SUCC);
    npu_table table;
    EXPECT_EQ(get_npu_usage(table), 1);
    EXPECT_TRUE(table.empty());
}

}  // namespace
