// The system, DMA and DSP libraries end to end against a simulated card: card
// memory allocated, mapped, filled and summed by DMA and read back through the
// runtime's copies; pools, blocks and handles; links; time stamps; a DSP image
// loaded and run; the chip type and the memory status.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "module_test_support.h"
#include "tirm/test/pattern.h"
#include "tirm/test/sim_fixture.h"
#include "tirm_dmadim.h"
#include "tirm_dsp.h"
#include "tirm_rt.h"
#include "tirm_sys.h"

namespace {

using tirm::test::pattern;

using namespace tirm::native::test;
using namespace tirm::sim::codes;

// SetUp binds this card and TearDown resets it, so both have to name the same id.
constexpr std::int32_t k_card = 1;

using bytes = std::vector<std::uint8_t>;

// The start value sets the type accumulate adds in: 32-bit unsigned, so the sum does not wrap at
// 256 as a byte would. The largest run summed here, 4096 bytes, gives at most 4096 * 255 =
// 1044480.
std::uint32_t sum_of(const bytes& b) {
    return std::accumulate(b.begin(), b.end(), std::uint32_t{0});
}

// The runtime's copies take pointers where the system library gives card addresses as integers.
// The result only carries the number and must not be dereferenced on the host.
void* as_pointer(std::uint64_t phy) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(phy));
}

std::uint64_t value_of(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// Returns a value, so it can only use EXPECT: GoogleTest's ASSERT macros need a void function. If
// the copy fails the test goes on with whatever the buffer holds, zeros at first.
bytes read_card(std::uint64_t phy, std::size_t size) {
    bytes out(size);
    EXPECT_EQ(tirmrtMemcpy(out.data(), as_pointer(phy), size, TIRM_MEMCPY_DEVICE_TO_HOST),
              TIRM_SUCC);
    return out;
}

// Copies exactly data.size() bytes and passes the same number as the room at the destination, so
// the caller has to make sure that the block at phy is that large.
void write_card(std::uint64_t phy, const bytes& data) {
    EXPECT_EQ(tirmrtMemcpy(as_pointer(phy), data.data(), data.size(), TIRM_MEMCPY_HOST_TO_DEVICE),
              TIRM_SUCC);
}

// The braces fill the fields by position, so the order module, group, channel has to match the
// structure's declaration.
TM_MOD_INFO_T end(TM_MOD_ID_E mod, std::int32_t grp, std::int32_t chn) {
    return TM_MOD_INFO_T{static_cast<std::int32_t>(mod), grp, chn};
}

bool same_end(const TM_MOD_INFO_T& a, const TM_MOD_INFO_T& b) {
    return a.mod_id == b.mod_id && a.grp_id == b.grp_id && a.chn_id == b.chn_id;
}

// Binds the calling thread to the card around each test. The base fixture is set up first and torn
// down last, so that the device calls fall within its lifetime.
class ModulesIntegration : public tirm::rt::integration::one_card {
  protected:
    void SetUp() override {
        tirm::rt::integration::one_card::SetUp();
        // A fatal failure here skips the test body, but GoogleTest still runs TearDown, whose
        // checks do not stop it before the base fixture is torn down.
        ASSERT_EQ(tirmrtSetDevice(k_card), TIRM_SUCC);
    }
    void TearDown() override {
        EXPECT_EQ(tirmrtResetDevice(k_card), TIRM_SUCC);
        tirm::rt::integration::one_card::TearDown();
    }
};

// Follows one block through its life: both addresses are checked against each other, its bytes are
// written by DMA and by the host in turn, and after the release the same calls have to refuse it.
TEST_F(ModulesIntegration, MemoryIsAllocatedMappedFilledSummedAndReadBack) {
    constexpr std::uint32_t k_size = 4096;
    std::uint64_t phy = 0;
    void* vir = nullptr;
    ASSERT_EQ(TIRM_SYS_MemAlloc(&phy, &vir, k_size, 0, "integration"), 0);
    ASSERT_NE(phy, 0u);
    // A card virtual address: neither the physical one nor a host address.
    EXPECT_NE(value_of(vir), phy);
    // Addresses from 2^52 up lie above what a 64-bit Linux process normally gets for its own
    // memory, so the value cannot be mistaken for a host pointer.
    EXPECT_GE(value_of(vir), std::uint64_t{1} << 52);
    std::uint32_t type = 9;
    void* at = nullptr;
    std::uint32_t blk_size = 0;
    // An address inside the block finds it too. The virtual address comes back with the same
    // offset of 100, while the size is that of the whole block, 4096, not the 3996 bytes left.
    ASSERT_EQ(TIRM_SYS_MemGetBlockInfoByPhy(phy + 100, &type, &at, &blk_size), 0);
    EXPECT_EQ(type, TM_SYS_MEM_UNCACHED);
    EXPECT_EQ(value_of(at), value_of(vir) + 100);
    EXPECT_EQ(blk_size, k_size);
    std::uint64_t back = 0;
    ASSERT_EQ(TIRM_SYS_MemGetBlockInfoByVirt(static_cast<char*>(vir) + 100, &back, &type), 0);
    EXPECT_EQ(back, phy + 100);

    // Fills and a checksum by DMA, read back through the runtime.
    ASSERT_EQ(TIRM_DMA_MemSet(phy, 0x1A5, 1024), 0);
    ASSERT_EQ(TIRM_DMA_MemSet(phy + 1024, 0x3C, k_size - 1024), 0);
    std::uint32_t sum = 0;
    ASSERT_EQ(TIRM_DMA_CheckSum(&sum, phy, k_size), 0);
    // Of the fill value 0x1A5 only the low byte 0xA5 reaches memory: 1024 * 165 + 3072 * 60 =
    // 168960 + 184320 = 353280.
    EXPECT_EQ(sum, 1024u * 0xA5 + (k_size - 1024) * 0x3C);
    bytes expected(k_size, 0x3C);
    std::fill_n(expected.begin(), 1024, 0xA5);
    EXPECT_EQ(read_card(phy, k_size), expected);

    // Bytes the host wrote, summed and copied by DMA into a cached block.
    const bytes data = pattern(k_size, 7);
    write_card(phy, data);
    ASSERT_EQ(TIRM_DMA_CheckSum(&sum, phy, k_size), 0);
    EXPECT_EQ(sum, sum_of(data));
    std::uint64_t cached = 0;
    void* cached_vir = nullptr;
    ASSERT_EQ(TIRM_SYS_MemAllocCached(&cached, &cached_vir, k_size, 4096, nullptr), 0);
    // The destination comes first: the cached block receives the bytes at phy.
    ASSERT_EQ(TIRM_DMA_MemCopy(cached, phy, k_size), 0);
    EXPECT_EQ(read_card(cached, k_size), data);
    ASSERT_EQ(TIRM_SYS_MemGetBlockInfoByVirt(cached_vir, &back, &type), 0);
    EXPECT_EQ(type, TM_SYS_MEM_CACHED);
    EXPECT_EQ(TIRM_SYS_MinvalidateCache(cached, cached_vir, k_size), 0);

    // A mapping of its own, with the page offset of its physical address.
    void* mapped = TIRM_SYS_MmapCache(phy + 16, 64);
    ASSERT_NE(mapped, nullptr);
    EXPECT_NE(mapped, static_cast<char*>(vir) + 16);
    // The remainder is 16 only because phy itself starts on a 4096-byte boundary; the mapping
    // keeps the offset within the page.
    EXPECT_EQ(value_of(mapped) % 4096, 16u);
    EXPECT_EQ(TIRM_SYS_MflushCache(phy + 16, mapped, 64), 0);
    EXPECT_EQ(TIRM_SYS_Munmap(mapped, 64), 0);
    // Only the mapping is gone. The block under it is still allocated and is released through phy
    // below.
    EXPECT_EQ(TIRM_SYS_MemGetBlockInfoByVirt(mapped, &back, &type), k_card_bad_address);

    EXPECT_EQ(TIRM_SYS_MemFree(cached, cached_vir), 0);
    EXPECT_EQ(TIRM_SYS_MemFree(phy, vir), 0);
    // The memory is gone for DMA and for the block queries.
    EXPECT_EQ(TIRM_DMA_CheckSum(&sum, phy, 16), k_card_bad_address);
    EXPECT_EQ(TIRM_SYS_MemGetBlockInfoByPhy(phy, &type, &at, &blk_size), k_card_bad_address);
}

TEST_F(ModulesIntegration, BlockWithoutVirtualAddressIsNotMapped) {
    std::uint64_t phy = 0;
    // A null pointer in place of the virtual address asks for the physical block alone; the
    // release below passes null to match.
    ASSERT_EQ(TIRM_SYS_MemAlloc(&phy, nullptr, 8192, 0, nullptr), 0);
    std::uint32_t type = 0;
    // Starts as a non-null value, so that the null expected below can only come from the query
    // having written it.
    void* vir = reinterpret_cast<void*>(1);
    std::uint32_t blk_size = 0;
    ASSERT_EQ(TIRM_SYS_MemGetBlockInfoByPhy(phy, &type, &vir, &blk_size), 0);
    EXPECT_EQ(vir, nullptr);
    EXPECT_EQ(blk_size, 8192u);
    EXPECT_EQ(TIRM_SYS_MemFree(phy, nullptr), 0);
}

TEST_F(ModulesIntegration, ChannelTransfersMoveAndSumLinesOfCardMemory) {
    // Four lines of 16 bytes, 64 bytes apart, gathered into 16-byte lines.
    std::uint64_t src = 0;
    std::uint64_t dst = 0;
    ASSERT_EQ(TIRM_SYS_MemAlloc(&src, nullptr, 4096, 0, "src"), 0);
    ASSERT_EQ(TIRM_SYS_MemAlloc(&dst, nullptr, 4096, 0, "dst"), 0);
    const bytes data = pattern(256, 3);
    write_card(src, data);
    // Clears 256 bytes though the transfer writes 64, so that the comparison below also shows that
    // nothing was written past the gathered lines.
    write_card(dst, bytes(256, 0));

    ASSERT_EQ(TIRM_DMADIM_Open(0), 0);
    // With these strides the lines at source offsets 0, 64, 128 and 192 land at 0, 16, 32 and 48,
    // without gaps.
    TM_DMADIM_DESC_XD_T lines{};
    lines.src = src;
    lines.dst = dst;
    lines.width = 16;
    lines.height = 4;
    lines.src_stride = 64;
    lines.dst_stride = 16;
    TM_DMADIM_TRANSFER_T transfer{};
    transfer.desc = &lines;
    transfer.mode = TM_DMADIM_MODE_COPY_2D;
    // The order is configure, start, wait. The transfer only points to its descriptor, so the
    // descriptor has to be filled in before this call.
    ASSERT_EQ(TIRM_DMADIM_Cfg(0, &transfer), 0);
    ASSERT_EQ(TIRM_DMADIM_Start(0, 0), 0);
    TM_DMADIM_STATE_T state{};
    ASSERT_EQ(TIRM_DMADIM_Waitdone(0, &state, 1000), 0);
    EXPECT_EQ(state.done, 1u);
    EXPECT_EQ(state.result, 0);
    bytes gathered;
    for (std::size_t line = 0; line < 4; ++line) {
        gathered.insert(gathered.end(), data.begin() + line * 64, data.begin() + line * 64 + 16);
    }
    // Pads the 64 gathered bytes with the zeros that the destination was cleared to.
    gathered.resize(256, 0);
    EXPECT_EQ(read_card(dst, 256), gathered);

    // The same channel sums a run of bytes.
    TM_DMADIM_DESC_1D_T run{};
    run.src = src;
    run.size = 256;
    // The transfer is used again with another descriptor and mode. The run's destination stays
    // zero, as a checksum writes no card memory.
    transfer.desc = &run;
    transfer.mode = TM_DMADIM_MODE_CHECKSUM_1D;
    ASSERT_EQ(TIRM_DMADIM_Cfg(0, &transfer), 0);
    ASSERT_EQ(TIRM_DMADIM_Start(0, 0), 0);
    ASSERT_EQ(TIRM_DMADIM_Waitdone(0, &state, -1), 0);
    EXPECT_EQ(state.checksum, sum_of(data));
    EXPECT_EQ(TIRM_DMADIM_Close(0), 0);

    // A one-call copy of two planes of two lines.
    TM_DMADIM_DESC_XD_T planes{};
    planes.src = src;
    // Lies 1024 bytes into the block, clear of the 256 bytes checked above.
    planes.dst = dst + 1024;
    planes.width = 8;
    planes.height = 2;
    planes.depth = 2;
    planes.src_stride = 8;
    planes.src_plane_stride = 128;
    planes.dst_stride = 8;
    planes.dst_plane_stride = 16;
    ASSERT_EQ(TIRM_DMA_MemCopyXD(planes, TM_DMADIM_MODE_COPY_3D), 0);
    // Each line is as wide as its stride, 8 bytes, so a plane is one run of 16 bytes. The planes
    // start at source offsets 0 and 128 and are packed at 0 and 16, 32 bytes in all.
    bytes copied(data.begin(), data.begin() + 16);
    copied.insert(copied.end(), data.begin() + 128, data.begin() + 144);
    EXPECT_EQ(read_card(dst + 1024, 32), copied);

    EXPECT_EQ(TIRM_SYS_MemFree(src, nullptr), 0);
    EXPECT_EQ(TIRM_SYS_MemFree(dst, nullptr), 0);
}

TEST_F(ModulesIntegration, PoolsHandOutBlocksWithHandlesAndAddresses) {
    // make_unique value-initialises the plan, so the common pools that are not filled in below are
    // zero rather than undefined.
    auto plan = std::make_unique<TM_POOL_FLOORPLAN_T>();
    plan->common_pool[0].blk_size = 1000;
    plan->common_pool[0].blk_cnt = 4;
    plan->common_pool[0].meta_size = 32;
    plan->common_pool[1].blk_size = 300;
    plan->common_pool[1].blk_cnt = 2;
    ASSERT_EQ(TIRM_POOL_SetConfig(plan.get()), 0);
    auto back = std::make_unique<TM_POOL_FLOORPLAN_T>();
    ASSERT_EQ(TIRM_POOL_GetConfig(back.get()), 0);
    // Compares the whole structure, the unused pool entries included, so the card has to return
    // the plan byte for byte.
    EXPECT_EQ(std::memcmp(plan.get(), back.get(), sizeof(*plan)), 0);
    ASSERT_EQ(TIRM_POOL_Init(), 0);

    // A pool of the host's own.
    TM_POOL_CONFIG_T config{};
    config.blk_size = 4096;
    config.blk_cnt = 3;
    config.cache_mode = TM_POOL_CACHE_MODE_CACHED;
    std::snprintf(config.partition_name, sizeof(config.partition_name), "cmm");
    const TM_POOL_ID_T pool = TIRM_POOL_CreatePool(&config);
    ASSERT_NE(pool, TIRM_POOL_INVALID_ID);
    // The request for 4000 bytes is met with a whole block of the pool, so the size read from the
    // handle is 4096.
    const TM_BLOCK_ID_T block = TIRM_POOL_GetBlock(pool, 4000, nullptr);
    ASSERT_NE(block, TIRM_POOL_INVALID_BLOCK);
    EXPECT_EQ(TIRM_POOL_Handle2PoolId(block), pool);
    EXPECT_EQ(TIRM_POOL_Handle2BlkSize(block), 4096u);
    // The pool was configured without a meta size, so its blocks have no meta address. The
    // 1000-byte common pool asks for 32 bytes, and its block does have one below.
    EXPECT_EQ(TIRM_POOL_Handle2MetaPhysAddr(block), 0u);
    const std::uint64_t phy = TIRM_POOL_Handle2PhysAddr(block);
    ASSERT_NE(phy, 0u);
    // Any address within the block leads back to its handle, not just the first.
    EXPECT_EQ(TIRM_POOL_PhysAddr2Handle(phy + 100), block);
    // A block's bytes are card memory like any other.
    ASSERT_EQ(TIRM_DMA_MemSet(phy, 0x5A, 4096), 0);
    EXPECT_EQ(read_card(phy, 4096), bytes(4096, 0x5A));

    // A block has no virtual address until its pool is mapped, even in a pool whose mode is
    // cached.
    EXPECT_EQ(TIRM_POOL_GetBlockVirAddr(block), nullptr);
    ASSERT_EQ(TIRM_POOL_MmapPool(pool), 0);
    void* vir = TIRM_POOL_GetBlockVirAddr(block);
    ASSERT_NE(vir, nullptr);
    std::uint64_t phy_back = 0;
    std::uint32_t type = 0;
    ASSERT_EQ(TIRM_SYS_MemGetBlockInfoByVirt(vir, &phy_back, &type), 0);
    EXPECT_EQ(phy_back, phy);
    EXPECT_EQ(type, TM_SYS_MEM_CACHED);
    EXPECT_EQ(TIRM_POOL_MunmapPool(pool), 0);

    // Blocks of any pool come from the common pool with the smallest that fit.
    const TM_BLOCK_ID_T small = TIRM_POOL_GetBlock(TIRM_POOL_INVALID_ID, 200, nullptr);
    // 800 bytes do not fit the 300-byte pool, so the block comes from the 1000-byte one. The 200
    // bytes above fit both and get the smaller.
    const TM_BLOCK_ID_T large = TIRM_POOL_GetBlock(TIRM_POOL_INVALID_ID, 800, "cmm");
    ASSERT_NE(small, TIRM_POOL_INVALID_BLOCK);
    ASSERT_NE(large, TIRM_POOL_INVALID_BLOCK);
    EXPECT_EQ(TIRM_POOL_Handle2BlkSize(small), 300u);
    EXPECT_EQ(TIRM_POOL_Handle2BlkSize(large), 1000u);
    EXPECT_NE(TIRM_POOL_Handle2MetaPhysAddr(large), 0u);
    EXPECT_NE(TIRM_POOL_Handle2PoolId(small), TIRM_POOL_Handle2PoolId(large));

    // A second reference keeps the block through one release.
    ASSERT_EQ(TIRM_POOL_IncreaseRefCnt(block), 0);
    // The count goes from 2 to 1 here and the handle stays valid; the second release brings it to
    // 0, and the handle then names no pool.
    ASSERT_EQ(TIRM_POOL_ReleaseBlock(block), 0);
    EXPECT_EQ(TIRM_POOL_Handle2PoolId(block), pool);
    ASSERT_EQ(TIRM_POOL_ReleaseBlock(block), 0);
    EXPECT_EQ(TIRM_POOL_Handle2PoolId(block), TIRM_POOL_INVALID_ID);
    // The block has to be released by now; the pool is destroyed with none of its blocks held by
    // this test.
    EXPECT_EQ(TIRM_POOL_DestroyPool(pool), 0);
    EXPECT_EQ(TIRM_POOL_Exit(), 0);
    // Neither small nor large was released. Leaving the pools ends them all the same, and the old
    // handle no longer yields an address.
    EXPECT_EQ(TIRM_POOL_Handle2PhysAddr(small), 0u);
}

TEST_F(ModulesIntegration, LinksAreBoundFoundAndUnbound) {
    const TM_MOD_INFO_T decoder = end(TM_ID_VDEC, 0, 1);
    const TM_MOD_INFO_T scaler = end(TM_ID_IVPS, 0, 1);
    const TM_MOD_INFO_T encoder = end(TM_ID_VENC, 0, 2);
    // One source may feed several destinations, but a destination takes a single source: a second
    // decoder channel is refused below because the scaler is already linked.
    ASSERT_EQ(TIRM_SYS_Link(&decoder, &scaler), 0);
    ASSERT_EQ(TIRM_SYS_Link(&decoder, &encoder), 0);
    const TM_MOD_INFO_T other = end(TM_ID_VDEC, 0, 2);
    EXPECT_EQ(TIRM_SYS_Link(&other, &scaler), k_card_busy);

    TM_MOD_INFO_T source{};
    ASSERT_EQ(TIRM_SYS_GetLinkByDest(&encoder, &source), 0);
    EXPECT_TRUE(same_end(source, decoder));
    TM_LINK_DEST_T dests{};
    ASSERT_EQ(TIRM_SYS_GetLinkBySrc(&decoder, &dests), 0);
    ASSERT_EQ(dests.count, 2u);
    // The destinations are expected in the order in which they were linked.
    EXPECT_TRUE(same_end(dests.dests[0], scaler));
    EXPECT_TRUE(same_end(dests.dests[1], encoder));

    EXPECT_EQ(TIRM_SYS_UnLink(&decoder, &scaler), 0);
    // Removing one link leaves the source's other link in place, so the count drops from 2 to 1.
    EXPECT_EQ(TIRM_SYS_GetLinkByDest(&scaler, &source), k_card_no_entry);
    ASSERT_EQ(TIRM_SYS_GetLinkBySrc(&decoder, &dests), 0);
    EXPECT_EQ(dests.count, 1u);
    EXPECT_EQ(TIRM_SYS_UnLink(&decoder, &encoder), 0);
    EXPECT_EQ(TIRM_SYS_UnLink(&decoder, &encoder), k_card_no_entry);
}

// The card's clock runs with the host's steady clock: what it advances between
// two reads is bounded by the host's time around them.
TEST_F(ModulesIntegration, TimeStampsAreSetReadAndSynchronised) {
    using steady = std::chrono::steady_clock;
    constexpr std::uint64_t k_base = 12345678;
    // Taken before the base is set, and the end time after the second read, so that the host's
    // interval encloses the card's.
    const auto before = steady::now();
    ASSERT_EQ(TIRM_SYS_InitPTSBase(k_base), 0);
    std::uint64_t first = 0;
    ASSERT_EQ(TIRM_SYS_GetCurPTS(&first), 0);
    std::uint64_t second = 0;
    ASSERT_EQ(TIRM_SYS_GetCurPTS(&second), 0);
    const auto elapsed_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - before).count());
    EXPECT_GE(first, k_base);
    EXPECT_GE(second, first);
    // The cast drops fractions of a microsecond, hence the one extra: 10.9 us on the host count as
    // 10, while the card's counter may have moved by 11.
    EXPECT_LE(second - k_base, elapsed_us + 1);

    // Small adjustments of the value read are taken, large ones refused.
    ASSERT_EQ(TIRM_SYS_SyncPTS(second + 1000), 0);
    std::uint64_t third = 0;
    ASSERT_EQ(TIRM_SYS_GetCurPTS(&third), 0);
    EXPECT_GE(third, second + 1000);
    EXPECT_EQ(TIRM_SYS_SyncPTS(third - 10), 0);
    // Read again after the step back, so that the refused values below are measured from the clock
    // as it now stands.
    ASSERT_EQ(TIRM_SYS_GetCurPTS(&third), 0);
    EXPECT_EQ(TIRM_SYS_SyncPTS(third - 5000), k_card_invalid);
    EXPECT_EQ(TIRM_SYS_SyncPTS(third + 1000000), k_card_invalid);
}

TEST_F(ModulesIntegration, DspImageIsLoadedAndRunsMessages) {
    const bytes content = pattern(10000, 11);
    // The file is removed with this object, so the object has to live until the image is loaded.
    const image_file image(content);
    ASSERT_EQ(TIRM_DSP_PowerOn(1), 0);
    ASSERT_EQ(TIRM_DSP_LoadBin(1, image.path(), 77), 0);
    // The card's copy outlives the card buffer the library freed.
    TM_DSP_QUERY_RESULT_T result{};
    // The two numbers passed in, 5 and 6, come back in the result's values, which shows that the
    // arguments reached the card.
    ASSERT_EQ(TIRM_DSP_Query(1, 5, &result, 6), 0);
    EXPECT_EQ(result.state, TM_DSP_CORE_LOADED);
    EXPECT_EQ(result.image_size, content.size());
    EXPECT_EQ(result.image_sum, sum_of(content));
    EXPECT_EQ(result.image_value, 77);
    EXPECT_EQ(result.values[0], 5);
    EXPECT_EQ(result.values[1], 6);

    // The core is enabled only once it has power and an image; the state then goes from loaded to
    // running.
    ASSERT_EQ(TIRM_DSP_EnableCore(1), 0);
    std::uint64_t phy = 0;
    ASSERT_EQ(TIRM_SYS_MemAlloc(&phy, nullptr, 4096, 0, "dsp"), 0);
    const bytes data = pattern(512, 5);
    write_card(phy, data);
    TM_DSP_MESSAGE_T message{};
    message.cmd = TM_DSP_CMD_SUM;
    message.src = phy;
    message.size = 512;
    std::int32_t answer = 0;
    ASSERT_EQ(TIRM_DSP_PRC(&answer, &message, 1, 100), 0);
    // The answer is signed and the sum is not, hence the cast. 512 bytes add up to at most 130560,
    // so nothing is lost.
    EXPECT_EQ(static_cast<std::uint32_t>(answer), sum_of(data));
    message.cmd = TM_DSP_CMD_COPY;
    // The copy goes to offsets 2048 to 2559 of the same block, clear of the source's first 512
    // bytes.
    message.dst = phy + 2048;
    ASSERT_EQ(TIRM_DSP_PRC(&answer, &message, 1, 100), 0);
    EXPECT_EQ(read_card(phy + 2048, 512), data);
    ASSERT_EQ(TIRM_DSP_Query(1, 0, &result, 0), 0);
    EXPECT_EQ(result.state, TM_DSP_CORE_RUNNING);
    // Counts the sum and the copy; the queries do not add to it.
    EXPECT_EQ(result.messages, 2u);

    EXPECT_EQ(TIRM_DSP_DisableCore(1), 0);
    EXPECT_EQ(TIRM_DSP_PowerOff(1), 0);
    // The query is still answered with the power off, and reports that the image is gone.
    ASSERT_EQ(TIRM_DSP_Query(1, 0, &result, 0), 0);
    EXPECT_EQ(result.state, TM_DSP_CORE_OFF);
    EXPECT_EQ(result.image_size, 0u);
    EXPECT_EQ(TIRM_SYS_MemFree(phy, nullptr), 0);
}

TEST_F(ModulesIntegration, ChipTypeMemoryStatusAndPartitions) {
    EXPECT_EQ(TIRM_SYS_GetChipType(), TM_CHIP_TYPE_TM310N);

    TM_CMM_STATUS_T before{};
    ASSERT_EQ(TIRM_SYS_MemQueryStatus(&before), 0);
    EXPECT_EQ(before.total_size, std::uint64_t{256} << 20);
    std::uint64_t phy = 0;
    ASSERT_EQ(TIRM_SYS_MemAlloc(&phy, nullptr, 8192, 0, nullptr), 0);
    TM_CMM_STATUS_T after{};
    ASSERT_EQ(TIRM_SYS_MemQueryStatus(&after), 0);
    // Compares with the status read before, so the check does not depend on what was already
    // allocated.
    EXPECT_EQ(after.used_size, before.used_size + 8192);
    EXPECT_EQ(after.block_count, before.block_count + 1);
    ASSERT_EQ(after.partition_count, 1u);
    EXPECT_STREQ(after.partitions[0].name, "cmm");
    // There is a single partition, so its use has to equal the card's total.
    EXPECT_EQ(after.partitions[0].used, after.used_size);
    EXPECT_EQ(TIRM_SYS_MemFree(phy, nullptr), 0);

    TM_CMM_PARTITION_INFO_T info{};
    ASSERT_EQ(TIRM_SYS_MemGetPartitionInfo(&info), 0);
    ASSERT_EQ(info.count, 1u);
    EXPECT_STREQ(info.partitions[0].name, "cmm");
    EXPECT_EQ(info.partitions[0].size, before.total_size);
    // The partition holds the card's blocks.
    EXPECT_GE(phy, info.partitions[0].phys_addr);
    // The block is already released; its address is only compared as a number. The upper bound is
    // the first address past the partition and so is excluded.
    EXPECT_LT(phy, info.partitions[0].phys_addr + info.partitions[0].size);

    const TM_MOD_INFO_T encoder = end(TM_ID_VENC, 0, 3);
    ASSERT_EQ(TIRM_SYS_MemSetConfig(&encoder, "cmm"), 0);
    // Starts as a name other than the expected one, so that the comparison shows the call filled
    // it in.
    char name[TM_CMM_PARTITION_NAME_LEN] = "unset";
    ASSERT_EQ(TIRM_SYS_MemGetConfig(&encoder, name), 0);
    EXPECT_STREQ(name, "cmm");
    // A partition name that the card does not have is refused.
    EXPECT_EQ(TIRM_SYS_MemSetConfig(&encoder, "elsewhere"), k_card_no_entry);
}

}  // namespace
