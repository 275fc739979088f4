// The card's refusals of the system, DMA and DSP calls, through the host
// libraries: wrong sequences and addresses, sizes and handles the card does
// not have get the card's codes, and the card goes on serving.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "module_test_support.h"
#include "tirm/test/sim_fixture.h"
#include "tirm_dmadim.h"
#include "tirm_dsp.h"
#include "tirm_rt.h"
#include "tirm_sys.h"

namespace {

using namespace tirm::native::test;
using namespace tirm::sim::codes;

constexpr std::int32_t k_card = 1;

struct refusal {
    const char* what;
    std::function<std::int64_t()> call;
    std::int64_t expected;
};

void expect_refusals(std::initializer_list<refusal> rows) {
    for (const refusal& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.call(), r.expected);
    }
}

std::int64_t address(const void* p) {
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p));
}

class CardRefusals : public tirm::rt::integration::one_card {
  protected:
    void SetUp() override {
        tirm::rt::integration::one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(k_card), TIRM_SUCC);
        ASSERT_EQ(TIRM_SYS_MemAlloc(&phy_, &vir_, k_size, 0, "refusals"), 0);
    }
    void TearDown() override {
        EXPECT_EQ(TIRM_SYS_MemFree(phy_, vir_), 0);
        EXPECT_EQ(tirmrtResetDevice(k_card), TIRM_SUCC);
        tirm::rt::integration::one_card::TearDown();
    }

    static constexpr std::uint32_t k_size = 8192;
    // A block of card memory for the whole test.
    std::uint64_t phy_ = 0;
    void* vir_ = nullptr;
};

TEST_F(CardRefusals, MemoryAndMappings) {
    std::uint64_t phy = 0;
    void* vir = nullptr;
    std::uint32_t type = 0;
    std::uint32_t blk_size = 0;
    char* const inside = static_cast<char*>(vir_);
    void* card_memory = nullptr;
    expect_refusals({
        {"a block of 0 bytes", [&] { return TIRM_SYS_MemAlloc(&phy, &vir, 0, 0, nullptr); },
         k_card_invalid},
        // The runtime reports the card's refusal as its own.
        {"card memory of 0 bytes", [&] { return tirmrtMalloc(&card_memory, 0, 0); }, 0x8030050c},
        {"an alignment of no power of two",
         [&] { return TIRM_SYS_MemAlloc(&phy, &vir, 64, 48, nullptr); }, k_card_invalid},
        {"an alignment above the card's",
         [&] { return TIRM_SYS_MemAlloc(&phy, &vir, 64, 0x2000, nullptr); }, k_card_invalid},
        {"more than the card memory",
         [&] { return TIRM_SYS_MemAllocCached(&phy, &vir, 0xFFFFF000u, 0, nullptr); },
         k_card_no_memory},
        {"free of an address inside the block", [&] { return TIRM_SYS_MemFree(phy_ + 64, vir_); },
         k_card_bad_address},
        {"free with another virtual address", [&] { return TIRM_SYS_MemFree(phy_, inside + 4096); },
         k_card_invalid},
        {"a mapping beyond the allocation",
         [&] { return address(TIRM_SYS_Mmap(phy_ + 4096, k_size)); }, 0},
        {"a mapping of no card memory", [&] { return address(TIRM_SYS_MmapFast(0x1000, 16)); }, 0},
        {"a mapping of 0 bytes", [&] { return address(TIRM_SYS_MmapCacheFast(phy_, 0)); }, 0},
        {"unmap of the block's own mapping", [&] { return TIRM_SYS_Munmap(vir_, k_size); },
         k_card_not_permitted},
        {"unmap where no mapping starts", [&] { return TIRM_SYS_Munmap(inside + 8, 8); },
         k_card_no_entry},
        {"a flush of another physical address",
         [&] { return TIRM_SYS_MflushCache(phy_ + 1, vir_, 64); }, k_card_bad_address},
        {"a flush beyond the mapping",
         [&] { return TIRM_SYS_MinvalidateCache(phy_, vir_, k_size + 1); }, k_card_bad_address},
        {"block information of a host address",
         [&] { return TIRM_SYS_MemGetBlockInfoByVirt(&phy, &phy, &type); }, k_card_bad_address},
        {"block information of a physical address beyond the block",
         [&] { return TIRM_SYS_MemGetBlockInfoByPhy(phy_ + k_size, &type, &vir, &blk_size); },
         k_card_bad_address},
    });
    EXPECT_EQ(card_memory, nullptr);
    // A mapping of its own goes with its size alone.
    void* mapped = TIRM_SYS_Mmap(phy_, 256);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(TIRM_SYS_Munmap(mapped, 128), k_card_invalid);
    EXPECT_EQ(TIRM_SYS_Munmap(mapped, 256), 0);
}

TEST_F(CardRefusals, PartitionsLogAndChipSettings) {
    const TM_MOD_INFO_T encoder{TM_ID_VENC, 0, 0};
    const TM_MOD_INFO_T nobody{3, 0, 0};
    char name[TM_CMM_PARTITION_NAME_LEN] = {};
    const std::string long_name(TM_CMM_PARTITION_NAME_LEN, 'p');
    expect_refusals({
        {"a partition the card does not have",
         [&] { return TIRM_SYS_MemSetConfig(&encoder, "video"); }, k_card_no_entry},
        {"an empty partition name", [&] { return TIRM_SYS_MemSetConfig(&encoder, ""); },
         k_card_invalid},
        {"a partition name too long",
         [&] { return TIRM_SYS_MemSetConfig(&encoder, long_name.c_str()); }, k_card_invalid},
        {"a module the card does not have", [&] { return TIRM_SYS_MemSetConfig(&nobody, "cmm"); },
         k_card_invalid},
        {"the partition of a module the card does not have",
         [&] { return TIRM_SYS_MemGetConfig(&nobody, name); }, k_card_invalid},
        {"a log level beyond debug", [] { return TIRM_SYS_SetLogLevel(TM_LOG_LEVEL_DEBUG + 1); },
         k_card_invalid},
        {"a negative log level", [] { return TIRM_SYS_SetLogLevel(-1); }, k_card_invalid},
        {"a log target of no kind", [] { return TIRM_SYS_SetLogTarget(8); }, k_card_invalid},
        {"a log level", [] { return TIRM_SYS_SetLogLevel(TM_LOG_LEVEL_INFO); }, 0},
        {"log targets",
         [] { return TIRM_SYS_SetLogTarget(TM_LOG_TARGET_BUFFER | TM_LOG_TARGET_FILE); }, 0},
    });
    EXPECT_STREQ(name, "");
}

TEST_F(CardRefusals, PoolsAndBlocksOutOfSequence) {
    TM_POOL_CONFIG_T config{};
    config.blk_size = 512;
    config.blk_cnt = 2;
    expect_refusals({
        {"exit before the start", [] { return TIRM_POOL_Exit(); }, k_card_not_permitted},
        {"a pool before the start", [&] { return TIRM_POOL_CreatePool(&config); },
         TIRM_POOL_INVALID_ID},
    });
    auto plan = std::make_unique<TM_POOL_FLOORPLAN_T>();
    plan->common_pool[3].blk_size = 100;
    plan->common_pool[3].blk_cnt = 1;
    plan->common_pool[5].blk_cnt = 1;  // blocks of 0 bytes
    EXPECT_EQ(TIRM_POOL_SetConfig(plan.get()), k_card_invalid);
    plan->common_pool[5].blk_size = 100;
    ASSERT_EQ(TIRM_POOL_SetConfig(plan.get()), 0);
    ASSERT_EQ(TIRM_POOL_Init(), 0);

    const TM_POOL_ID_T pool = TIRM_POOL_CreatePool(&config);
    ASSERT_NE(pool, TIRM_POOL_INVALID_ID);
    const TM_BLOCK_ID_T held = TIRM_POOL_GetBlock(pool, 512, nullptr);
    ASSERT_NE(held, TIRM_POOL_INVALID_BLOCK);
    const TM_BLOCK_ID_T released = TIRM_POOL_GetBlock(pool, 1, nullptr);
    ASSERT_NE(released, TIRM_POOL_INVALID_BLOCK);
    ASSERT_EQ(TIRM_POOL_ReleaseBlock(released), 0);
    const TM_BLOCK_ID_T common = TIRM_POOL_GetBlock(TIRM_POOL_INVALID_ID, 100, nullptr);
    ASSERT_NE(common, TIRM_POOL_INVALID_BLOCK);
    const TM_POOL_ID_T common_pool = TIRM_POOL_Handle2PoolId(common);
    ASSERT_EQ(TIRM_POOL_MmapPool(pool), 0);

    TM_POOL_CONFIG_T elsewhere = config;
    elsewhere.partition_name[0] = 'x';
    TM_POOL_CONFIG_T no_blocks = config;
    no_blocks.blk_cnt = 0;
    TM_POOL_CONFIG_T too_many = config;
    too_many.blk_cnt = 65537;
    TM_POOL_CONFIG_T odd_cache = config;
    odd_cache.cache_mode = 2;
    expect_refusals({
        {"a start while started", [] { return TIRM_POOL_Init(); }, k_card_not_permitted},
        {"a floor plan while started", [&] { return TIRM_POOL_SetConfig(plan.get()); },
         k_card_not_permitted},
        {"a pool in another partition", [&] { return TIRM_POOL_CreatePool(&elsewhere); },
         TIRM_POOL_INVALID_ID},
        {"a pool of no blocks", [&] { return TIRM_POOL_CreatePool(&no_blocks); },
         TIRM_POOL_INVALID_ID},
        {"a pool of too many blocks", [&] { return TIRM_POOL_CreatePool(&too_many); },
         TIRM_POOL_INVALID_ID},
        {"a pool of an unknown cache mode", [&] { return TIRM_POOL_CreatePool(&odd_cache); },
         TIRM_POOL_INVALID_ID},
        {"a block larger than the pool's", [&] { return TIRM_POOL_GetBlock(pool, 513, ""); },
         TIRM_POOL_INVALID_BLOCK},
        {"a block of an unknown pool", [&] { return TIRM_POOL_GetBlock(pool + 100, 1, ""); },
         TIRM_POOL_INVALID_BLOCK},
        {"a block larger than every common pool's",
         [&] { return TIRM_POOL_GetBlock(TIRM_POOL_INVALID_ID, 101, nullptr); },
         TIRM_POOL_INVALID_BLOCK},
        {"a common block of another partition",
         [&] { return TIRM_POOL_GetBlock(TIRM_POOL_INVALID_ID, 1, "video"); },
         TIRM_POOL_INVALID_BLOCK},
        {"a destroyed pool with a block taken", [&] { return TIRM_POOL_DestroyPool(pool); },
         k_card_busy},
        {"a destroyed common pool", [&] { return TIRM_POOL_DestroyPool(common_pool); },
         k_card_not_permitted},
        {"a destroyed unknown pool", [&] { return TIRM_POOL_DestroyPool(pool + 100); },
         k_card_no_entry},
        {"a pool mapped twice", [&] { return TIRM_POOL_MmapPool(pool); }, k_card_exists},
        {"an unmapped pool unmapped", [&] { return TIRM_POOL_MunmapPool(common_pool); },
         k_card_not_permitted},
        {"a released block released", [&] { return TIRM_POOL_ReleaseBlock(released); },
         k_card_not_permitted},
        {"a released block referenced", [&] { return TIRM_POOL_IncreaseRefCnt(released); },
         k_card_not_permitted},
        {"the last reference dropped", [&] { return TIRM_POOL_DecreaseRefCnt(held); },
         k_card_not_permitted},
        {"an unknown handle", [] { return TIRM_POOL_ReleaseBlock(0x7FFFFFFF); }, k_card_no_entry},
        {"the address of a released block", [&] { return TIRM_POOL_Handle2PhysAddr(released); }, 0},
        {"the virtual address of an unmapped pool's block",
         [&] { return address(TIRM_POOL_GetBlockVirAddr(common)); }, 0},
        {"the meta data of a pool without", [&] { return address(TIRM_POOL_GetMetaVirAddr(held)); },
         0},
        {"the handle of an address outside every pool",
         [&] { return TIRM_POOL_PhysAddr2Handle(phy_); }, TIRM_POOL_INVALID_BLOCK},
    });

    // After the pool module's end, nothing of it is left.
    ASSERT_EQ(TIRM_POOL_Exit(), 0);
    expect_refusals({
        {"a block of a destroyed pool", [&] { return TIRM_POOL_Handle2PoolId(held); },
         TIRM_POOL_INVALID_ID},
        {"a block of a destroyed pool released", [&] { return TIRM_POOL_ReleaseBlock(held); },
         k_card_no_entry},
        {"a destroyed pool mapped", [&] { return TIRM_POOL_MmapPool(pool); }, k_card_no_entry},
    });
    TM_POOL_FLOORPLAN_T kept{};
    ASSERT_EQ(TIRM_POOL_GetConfig(&kept), 0);
    EXPECT_EQ(kept.common_pool[5].blk_size, 100u);
}

TEST_F(CardRefusals, DmaChannelsAndRanges) {
    TM_DMADIM_DESC_1D_T run{};
    run.src = phy_;
    run.dst = phy_ + 4096;
    run.size = 4096;
    TM_DMADIM_TRANSFER_T copy{};
    copy.desc = &run;
    copy.mode = TM_DMADIM_MODE_COPY_1D;
    TM_DMADIM_STATE_T state{};
    expect_refusals({
        {"a configuration of a closed channel", [&] { return TIRM_DMADIM_Cfg(2, &copy); },
         k_card_bad_channel},
        {"a start of a closed channel", [] { return TIRM_DMADIM_Start(2, 0); }, k_card_bad_channel},
        {"a wait on a closed channel", [&] { return TIRM_DMADIM_Waitdone(2, &state, 10); },
         k_card_bad_channel},
        {"a close of a closed channel", [] { return TIRM_DMADIM_Close(2); }, k_card_bad_channel},
        {"a channel beyond the card's", [] { return TIRM_DMADIM_Open(8); }, k_card_invalid},
        {"a negative channel", [] { return TIRM_DMADIM_Open(-1); }, k_card_invalid},
    });
    ASSERT_EQ(TIRM_DMADIM_Open(2), 0);
    // Every mode but 0, 4 and 5 sends the larger descriptor.
    TM_DMADIM_DESC_XD_T lines{};
    TM_DMADIM_TRANSFER_T unknown_mode = copy;
    unknown_mode.desc = &lines;
    unknown_mode.mode = 7;
    TM_DMADIM_DESC_1D_T empty = run;
    empty.size = 0;
    TM_DMADIM_TRANSFER_T nothing = copy;
    nothing.desc = &empty;
    expect_refusals({
        {"an open channel opened", [] { return TIRM_DMADIM_Open(2); }, k_card_busy},
        {"a start before a configuration", [] { return TIRM_DMADIM_Start(2, 0); },
         k_card_not_permitted},
        {"a wait before a start", [&] { return TIRM_DMADIM_Waitdone(2, &state, 10); },
         k_card_not_permitted},
        {"an unknown mode", [&] { return TIRM_DMADIM_Cfg(2, &unknown_mode); }, k_card_invalid},
        {"a transfer of no bytes", [&] { return TIRM_DMADIM_Cfg(2, &nothing); }, k_card_invalid},
    });
    EXPECT_EQ(state.done, 0u);

    // A configured transfer whose memory went meanwhile.
    std::uint64_t gone = 0;
    ASSERT_EQ(TIRM_SYS_MemAlloc(&gone, nullptr, 4096, 0, nullptr), 0);
    run.dst = gone;
    ASSERT_EQ(TIRM_DMADIM_Cfg(2, &copy), 0);
    ASSERT_EQ(TIRM_SYS_MemFree(gone, nullptr), 0);
    EXPECT_EQ(TIRM_DMADIM_Start(2, 0), k_card_bad_address);
    ASSERT_EQ(TIRM_DMADIM_Waitdone(2, &state, 10), 0);
    EXPECT_EQ(state.done, 1u);
    EXPECT_EQ(state.result, k_card_bad_address);
    EXPECT_EQ(TIRM_DMADIM_Waitdone(2, &state, 10), k_card_not_permitted);
    ASSERT_EQ(TIRM_DMADIM_Close(2), 0);

    lines.src = phy_;
    lines.dst = phy_ + 4096;
    lines.width = 64;
    lines.height = 2;
    lines.src_stride = 0xFFFFFFFF;
    std::uint32_t sum = 1;
    expect_refusals({
        {"a copy across the end of the block",
         [&] { return TIRM_DMA_MemCopy(phy_ + 4096, phy_, 4097); }, k_card_bad_address},
        {"a copy of no bytes", [&] { return TIRM_DMA_MemCopy(phy_ + 4096, phy_, 0); },
         k_card_invalid},
        {"a fill of no card memory", [] { return TIRM_DMA_MemSet(0x1000, 0, 16); },
         k_card_bad_address},
        {"lines whose stride leaves the block",
         [&] { return TIRM_DMA_MemCopyXD(lines, TM_DMADIM_MODE_COPY_2D); }, k_card_bad_address},
        {"a one-call transfer of a mode that is no copy",
         [&] { return TIRM_DMA_MemCopyXD(lines, TM_DMADIM_MODE_FILL_2D); }, k_card_invalid},
        {"a checksum beyond the block", [&] { return TIRM_DMA_CheckSum(&sum, phy_, k_size + 1); },
         k_card_bad_address},
    });
    EXPECT_EQ(sum, 0u);
}

// Lines with a stride of 0 stay inside one byte of the block however many
// there are: such a transfer is refused when it would move or sum more bytes
// in all than the card has memory (256 MiB), and the card goes on serving.
TEST_F(CardRefusals, DmaTransfersOfMoreBytesThanTheCardHas) {
    TM_DMADIM_DESC_XD_T lines{};
    lines.src = phy_;
    lines.dst = phy_ + 1;
    lines.width = 1;
    lines.height = 0xFFFFFFFF;
    lines.depth = 0xFFFFFFFF;
    TM_DMADIM_TRANSFER_T sum_lines{};
    sum_lines.desc = &lines;
    sum_lines.mode = TM_DMADIM_MODE_CHECKSUM_2D;
    ASSERT_EQ(TIRM_DMADIM_Open(1), 0);
    ASSERT_EQ(TIRM_DMADIM_Cfg(1, &sum_lines), 0);
    expect_refusals({
        {"2^32 - 1 lines copied", [&] { return TIRM_DMA_MemCopyXD(lines, TM_DMADIM_MODE_COPY_2D); },
         k_card_invalid},
        {"(2^32 - 1)^2 lines copied",
         [&] { return TIRM_DMA_MemCopyXD(lines, TM_DMADIM_MODE_COPY_3D); }, k_card_invalid},
        {"2^32 - 1 lines summed by a channel", [] { return TIRM_DMADIM_Start(1, 0); },
         k_card_invalid},
    });
    EXPECT_EQ(TIRM_DMADIM_Close(1), 0);
    lines.height = 1 << 20;
    EXPECT_EQ(TIRM_DMA_MemCopyXD(lines, TM_DMADIM_MODE_COPY_2D), 0);
}

TEST_F(CardRefusals, DspCoresOutOfSequence) {
    const std::string text = "a small image";
    const image_file image({text.begin(), text.end()});
    TM_DSP_MESSAGE_T sum{};
    sum.cmd = TM_DSP_CMD_SUM;
    sum.src = phy_;
    sum.size = 16;
    std::int32_t result = 1;
    TM_DSP_QUERY_RESULT_T query{};
    expect_refusals({
        {"power off of an off core", [] { return TIRM_DSP_PowerOff(0); }, k_card_not_permitted},
        {"an image into an off core", [&] { return TIRM_DSP_LoadBin(0, image.path(), 0); },
         k_card_not_permitted},
        {"a core beyond the card's", [] { return TIRM_DSP_PowerOn(2); }, k_card_invalid},
        {"a query of a core beyond the card's", [&] { return TIRM_DSP_Query(-1, 0, &query, 0); },
         k_card_invalid},
    });
    ASSERT_EQ(TIRM_DSP_PowerOn(0), 0);
    expect_refusals({
        {"power on of a powered core", [] { return TIRM_DSP_PowerOn(0); }, k_card_not_permitted},
        {"a core enabled without an image", [] { return TIRM_DSP_EnableCore(0); },
         k_card_not_permitted},
        {"a message to a core that does not run", [&] { return TIRM_DSP_PRC(&result, &sum, 0, 0); },
         k_card_not_permitted},
        {"a core disabled that does not run", [] { return TIRM_DSP_DisableCore(0); },
         k_card_not_permitted},
    });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(TIRM_DSP_LoadBin(0, image.path(), 3), 0);
    ASSERT_EQ(TIRM_DSP_EnableCore(0), 0);
    TM_DSP_MESSAGE_T unknown = sum;
    unknown.cmd = 9;
    TM_DSP_MESSAGE_T outside = sum;
    outside.src = phy_ + k_size - 8;
    TM_DSP_MESSAGE_T empty = sum;
    empty.size = 0;
    TM_DSP_MESSAGE_T copy_out = sum;
    copy_out.cmd = TM_DSP_CMD_COPY;
    copy_out.dst = 0x1000;
    expect_refusals({
        {"an image into a running core", [&] { return TIRM_DSP_LoadBin(0, image.path(), 0); },
         k_card_busy},
        {"a core enabled twice", [] { return TIRM_DSP_EnableCore(0); }, k_card_not_permitted},
        {"an unknown command", [&] { return TIRM_DSP_PRC(&result, &unknown, 0, 0); },
         k_card_invalid},
        {"a sum beyond the block", [&] { return TIRM_DSP_PRC(&result, &outside, 0, 0); },
         k_card_bad_address},
        {"a message of no bytes", [&] { return TIRM_DSP_PRC(&result, &empty, 0, 0); },
         k_card_invalid},
        {"a copy to no card memory", [&] { return TIRM_DSP_PRC(&result, &copy_out, 0, 0); },
         k_card_bad_address},
        {"a message to another core", [&] { return TIRM_DSP_PRC(&result, &sum, 1, 0); },
         k_card_not_permitted},
    });
    // Refused messages are not counted; the core goes on running.
    ASSERT_EQ(TIRM_DSP_Query(0, 0, &query, 0), 0);
    EXPECT_EQ(query.state, TM_DSP_CORE_RUNNING);
    EXPECT_EQ(query.messages, 0u);
    EXPECT_EQ(TIRM_DSP_PRC(&result, &sum, 0, 0), 0);
    EXPECT_EQ(TIRM_DSP_PowerOff(0), 0);
}

}  // namespace
