// Every export of the system, DMA and DSP libraries against its row: the
// module and command it sends, its request parameters in order (bytes and
// sizes), what the answer holds and where each output lands (at exactly its
// width), the pointers it refuses when null (each named by the line of its
// own test, in argument order), the time-out it waits with, and what the
// functions answered on the host or returning a value give.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "export_list.h"
#include "export_rows.h"
#include "fake_runtime.h"
#include "tirm/pkg/modules.h"
#include "tirm/status.h"
#include "tirm_dmadim.h"
#include "tirm_dsp.h"
#include "tirm_sys.h"

namespace tirm::native_test {
namespace {

using SYS = pkg::native::SYS_API;
using DMADIM = pkg::native::DMADIM_API;
using DSP = pkg::native::DSP_API;

// The memory that the pointer arguments of a call point to: slot i holds the
// byte 0x30 + i throughout, one byte past the largest structure; a slot can be
// made null.
constexpr int k_slot_count = 4;
// GetConfig's 6144-byte output is the widest in the table, and check_shape also reads the byte
// just after an output. The extra byte keeps that read inside the slot. A row with a wider
// structure needs this size raised first.
constexpr std::size_t k_slot_size = sizeof(TM_POOL_FLOORPLAN_T) + 1;

// Slots 0 to 3 get 0x30 to 0x33, so two slots swapped by an export show up as different bytes.
// None of these values is zero or one of pattern's bytes, so an untouched byte can't pass for a
// written output or for a text terminator.
std::uint8_t fill_of(int slot) {
    return static_cast<std::uint8_t>(0x30 + slot);
}

// Made anew for one call of an export. The vectors are never resized after the constructor, so the
// addresses an export receives are still the same when address() works out its expectation after
// the call.
struct slots {
    std::array<std::vector<std::uint8_t>, k_slot_count> memory;
    std::array<bool, k_slot_count> null{};

    slots() {
        // Whole slots are filled, not just the part an export uses, so the byte after an output of
        // any size has a known value to compare with.
        for (int i = 0; i < k_slot_count; ++i) {
            memory[i].assign(k_slot_size, fill_of(i));
        }
    }
    // Nulling a slot hides its address but keeps its memory. A row's call must take its pointers
    // from here, because a pointer obtained another way would ignore the nulls that check_required
    // sets. Without a template argument it gives a plain void pointer, as the mapping and flushing
    // exports take.
    template <typename T = void>
    T* at(int i) {
        return null[i] ? nullptr : reinterpret_cast<T*>(memory[i].data());
    }
};

// One expected request parameter, known once the call has run.
using expected_param = std::function<std::string(slots&)>;

// The type of v goes on to param along with its value, so a constant has to be declared with the
// type the command carries: k_size is a 32-bit parameter and k_phy a 64-bit one. Changing a
// constant's type changes the expected request.
template <typename T>
expected_param value(T v) {
    return [v](slots&) { return param(v); };
}
// A literal loses its terminator on becoming a std::string, so "tok" expects exactly three bytes
// on the wire. The MemSet row uses this for a narrowed argument: it passes 0x1FF and expects the
// single byte 0xFF.
expected_param bytes_of(std::string raw) {
    return [raw](slots&) { return raw; };
}
// The slot is read when the expectation is evaluated, after the call, so it includes whatever the
// row's call wrote there beforehand, such as the transfer fields of the Cfg row. For the same
// reason a slot compared this way must not also be an output of that row, since the answer would
// have overwritten it. The size must not exceed k_slot_size.
expected_param contents(int slot, std::size_t size) {
    return [slot, size](slots& s) {
        return std::string(reinterpret_cast<const char*>(s.memory[slot].data()), size);
    };
}
// Expects the pointer itself as a 64-bit number, not the bytes it points to. It has to wait for
// the slots object, because the addresses differ from one call to the next.
expected_param address(int slot) {
    return [slot](slots& s) {
        return param(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s.at(slot))));
    };
}

// An output of the answer after the return code: its size and the slot it is
// written to; a text output is also terminated.
struct output {
    // Also the index of the first byte that must stay untouched. For a text output it counts the
    // characters without the terminator, so MemGetConfig's size of 5 puts the zero at index 5.
    std::size_t size;
    int slot;
    bool text = false;
};

// The overloads bring the return types of the exports to one type, so that a single call signature
// serves the whole table. Going through the unsigned type stops sign extension: -1 becomes
// 0xFFFFFFFF, which is how the sentinels and k_unsupported are written, and not
// 0xFFFFFFFFFFFFFFFF.
std::uint64_t widen(std::int32_t v) {
    return static_cast<std::uint32_t>(v);
}
std::uint64_t widen(std::uint32_t v) {
    return v;
}
std::uint64_t widen(std::uint64_t v) {
    return v;
}
// For the exports that return a mapped address; a null result becomes 0, the sentinel those rows
// give.
std::uint64_t widen(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// The kind decides how check_shape builds the answer and judges the result. A status row is
// answered with a return code followed by its outputs, a value row with the value alone and no
// return code, and a host row must finish without sending a command.
enum class kind { status, value, host };

// The unused fields depend on the kind, so rows are built through the three functions below, which
// fill those fields with neutral values. The initializers there are positional: a field added or
// moved here must be added or moved in them too.
struct row {
    const char* name;
    kind k;
    int module;
    int api;
    // In the order the command carries them, which can differ from the argument order. MemAlloc's
    // second pointer, for example, is its first request parameter.
    std::vector<expected_param> request;
    std::vector<output> outputs;  // status rows
    std::size_t value_size;       // value rows: the width of the answer's only parameter
    std::uint64_t result;         // value rows: the sentinel; host rows: the result
    // Slot numbers of the pointers that must not be null, in argument order. An optional pointer,
    // like the address given to MemFree, is left out.
    std::vector<int> required;
    std::int32_t timeout;
    // Runs the export with its pointers taken from the slots and returns the widened result. It
    // runs again for the null cases, so it must cope with null slots listed in required.
    std::function<std::uint64_t(slots&)> call;
};

using call_of_slots = std::function<std::uint64_t(slots&)>;

// The time-out comes last so that it can default to -1; Waitdone is the one row that gives
// another.
row status_row(const char* name, int module, int api, std::vector<expected_param> request,
               std::vector<output> outputs, std::vector<int> required, call_of_slots call,
               std::int32_t timeout = -1) {
    return {name,
            kind::status,
            module,
            api,
            std::move(request),
            std::move(outputs),
            0,
            0,
            std::move(required),
            timeout,
            std::move(call)};
}
// Value rows have no outputs and no required pointers, so check_required has no pointer of theirs
// to leave out; their failure path is covered by check_sentinel instead.
row value_row(const char* name, int module, int api, std::vector<expected_param> request,
              std::size_t size, std::uint64_t sentinel, call_of_slots call) {
    return {name, kind::value, module, api, std::move(request), {},
            size, sentinel,    {},     -1,  std::move(call)};
}
// The -1 for module and command stands for none: check_shape returns before it would compare them,
// and the test doesn't turn them into a command name.
row host_row(const char* name, std::uint64_t result, call_of_slots call) {
    return {name, kind::host, -1, -1, {}, {}, 0, result, {}, -1, std::move(call)};
}

// The eight bytes all differ, so a truncated, shifted or reordered address can't compare equal.
// k_pts is built the same way.
constexpr std::uint64_t k_phy = 0x1122334455667788;
constexpr std::uint32_t k_size = 0x4000;
constexpr std::uint32_t k_align = 0x40;
constexpr std::uint64_t k_pts = 0x0102030405060708;
constexpr std::int32_t k_level = 5;
constexpr std::int32_t k_target = 2;
constexpr TM_POOL_ID_T k_pool = 7;
constexpr TM_BLOCK_ID_T k_block = 0xB10C;
// Needs more than 32 bits: cut to 32 it would be 0x23456789, so a narrowed block size fails the
// comparison.
constexpr std::uint64_t k_blk_size = 0x123456789;
constexpr std::int32_t k_channel = 3;
constexpr std::int32_t k_arg = 0x51;
// This and the next two have bits set at both ends and differ from each other. Losing the upper
// half or swapping source, destination and length therefore changes the request.
constexpr std::uint64_t k_a = 0xA000000000000001;
constexpr std::uint64_t k_b = 0xB000000000000002;
constexpr std::uint64_t k_c = 0xC000000000000003;
constexpr std::int32_t k_mode = 6;
constexpr std::int32_t k_core = 1;
constexpr std::int32_t k_v1 = 11;
constexpr std::int32_t k_v2 = 22;
constexpr std::int32_t k_v3 = 44;

// Deliberately not zero, so a status row shows that the card's code reaches the caller unchanged.
// The outputs are expected to be written along with it.
constexpr std::int32_t k_card_code = 0x1C0DE;
// Unsigned because the exports return it as a negative 32-bit status; widen gives the same
// unsigned pattern, so the two compare equal.
constexpr std::uint32_t k_unsupported = 0x81300004;

// The image file that the load row reads: 5 bytes.
const std::string& image_path() {
    // The static initializer writes the file on the first call and later calls reuse the path, so
    // the file exists before the load row hands its name to the export.
    static const std::string path = [] {
        const std::string p = ::testing::TempDir() + "tirm_wire_shapes_image.bin";
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the path is returned. No terminator is written, which gives the length
        // of 5 that the load row expects.
        std::ofstream(p, std::ios::binary) << "image";
        return p;
    }();
    return path;
}

// The slots and constants in a row's call must agree with its request, outputs and required lists,
// since nothing else ties them together. Most structure sizes are written as numbers rather than
// sizeof, so a changed layout makes the row fail instead of silently changing the expectation.
std::vector<row> rows() {
    const int sys = pkg::native::SYS;
    const int dma = pkg::native::DMADIM;
    const int dsp = pkg::native::DSP;
    const std::size_t mod = sizeof(TM_MOD_INFO_T);
    return {
        host_row("TIRM_SYS_Init", 0, [](slots&) { return widen(TIRM_SYS_Init()); }),
        host_row("TIRM_SYS_Deinit", 0, [](slots&) { return widen(TIRM_SYS_Deinit()); }),
        status_row("TIRM_SYS_MemAlloc", sys, SYS::TM_SYS_MemAlloc,
                   {address(1), value(k_size), value(k_align), bytes_of("tok")}, {{8, 0}, {8, 1}},
                   {0},
                   [](slots& s) {
                       // Slot 1 is used in both directions: its address is sent as a parameter,
                       // and the answer's second output is then written into it. Only slot 0 is
                       // listed as required.
                       return widen(TIRM_SYS_MemAlloc(s.at<std::uint64_t>(0), s.at<void*>(1),
                                                      k_size, k_align, "tok"));
                   }),
        status_row("TIRM_SYS_MemAllocCached", sys, SYS::TM_SYS_MemAllocCached,
                   {value(k_size), value(k_align), bytes_of("tok")}, {{8, 0}, {8, 1}}, {0, 1},
                   [](slots& s) {
                       // Unlike MemAlloc, no address is sent here, and both output pointers are
                       // required.
                       return widen(TIRM_SYS_MemAllocCached(s.at<std::uint64_t>(0), s.at<void*>(1),
                                                            k_size, k_align, "tok"));
                   }),
        status_row("TIRM_SYS_MemFree", sys, SYS::TM_SYS_MemFree, {value(k_phy), address(0)}, {}, {},
                   [](slots& s) { return widen(TIRM_SYS_MemFree(k_phy, s.at(0))); }),
        value_row("TIRM_SYS_Mmap", sys, SYS::TM_SYS_Mmap, {value(k_phy), value(k_size)}, 8, 0,
                  [](slots&) { return widen(TIRM_SYS_Mmap(k_phy, k_size)); }),
        value_row("TIRM_SYS_MmapCache", sys, SYS::TM_SYS_MmapCache, {value(k_phy), value(k_size)},
                  8, 0, [](slots&) { return widen(TIRM_SYS_MmapCache(k_phy, k_size)); }),
        value_row("TIRM_SYS_MmapFast", sys, SYS::TM_SYS_MmapFast, {value(k_phy), value(k_size)}, 8,
                  0, [](slots&) { return widen(TIRM_SYS_MmapFast(k_phy, k_size)); }),
        value_row("TIRM_SYS_MmapCacheFast", sys, SYS::TM_SYS_MmapCacheFast,
                  {value(k_phy), value(k_size)}, 8, 0,
                  [](slots&) { return widen(TIRM_SYS_MmapCacheFast(k_phy, k_size)); }),
        status_row("TIRM_SYS_Munmap", sys, SYS::TM_SYS_Munmap, {address(0), value(k_size)}, {}, {0},
                   [](slots& s) { return widen(TIRM_SYS_Munmap(s.at(0), k_size)); }),
        status_row("TIRM_SYS_MflushCache", sys, SYS::TM_SYS_MflushCache,
                   {value(k_phy), address(0), value(k_size)}, {}, {0},
                   [](slots& s) { return widen(TIRM_SYS_MflushCache(k_phy, s.at(0), k_size)); }),
        status_row(
            "TIRM_SYS_MinvalidateCache", sys, SYS::TM_SYS_MinvalidateCache,
            {value(k_phy), address(0), value(k_size)}, {}, {0},
            [](slots& s) { return widen(TIRM_SYS_MinvalidateCache(k_phy, s.at(0), k_size)); }),
        status_row("TIRM_SYS_MemGetBlockInfoByPhy", sys, SYS::TM_SYS_MemGetBlockInfoByPhy,
                   {value(k_phy)}, {{4, 0}, {8, 1}, {4, 2}}, {0, 1, 2},
                   [](slots& s) {
                       // The three outputs arrive as 4, 8 and 4 bytes filled with 0xA0, 0xA1 and
                       // 0xA2. Exchanging the two 32-bit ones would therefore be noticed even
                       // though their sizes match.
                       return widen(TIRM_SYS_MemGetBlockInfoByPhy(
                           k_phy, s.at<std::uint32_t>(0), s.at<void*>(1), s.at<std::uint32_t>(2)));
                   }),
        status_row("TIRM_SYS_MemGetBlockInfoByVirt", sys, SYS::TM_SYS_MemGetBlockInfoByVirt,
                   {address(0)}, {{8, 1}, {4, 2}}, {0, 1, 2},
                   [](slots& s) {
                       // Slot 0 is an input whose address is sent, so the outputs start at slot 1,
                       // while the required list covers all three.
                       return widen(TIRM_SYS_MemGetBlockInfoByVirt(s.at(0), s.at<std::uint64_t>(1),
                                                                   s.at<std::uint32_t>(2)));
                   }),
        status_row("TIRM_SYS_MemGetPartitionInfo", sys, SYS::TM_SYS_MemGetPartitionInfo, {},
                   {{776, 0}}, {0},
                   [](slots& s) {
                       return widen(TIRM_SYS_MemGetPartitionInfo(s.at<TM_CMM_PARTITION_INFO_T>(0)));
                   }),
        status_row("TIRM_SYS_MemSetConfig", sys, SYS::TM_SYS_MemSetConfig,
                   {contents(0, mod), bytes_of("mmz0")}, {}, {0, 1},
                   [](slots& s) {
                       char* name = s.at<char>(1);
                       // check_required runs this call with slot 1 null, and the copy must be
                       // skipped then so that the null reaches the export.
                       if (name != nullptr) {
                           // The slot's fill has no zero byte, so without this copy a search for
                           // the end of the name would run off the slot. The request expects the
                           // four characters without the terminator.
                           std::strcpy(name, "mmz0");
                       }
                       return widen(TIRM_SYS_MemSetConfig(s.at<TM_MOD_INFO_T>(0), name));
                   }),
        status_row("TIRM_SYS_MemGetConfig", sys, SYS::TM_SYS_MemGetConfig, {contents(0, mod)},
                   {{5, 1, true}}, {0, 1},
                   [](slots& s) {
                       return widen(TIRM_SYS_MemGetConfig(s.at<TM_MOD_INFO_T>(0), s.at<char>(1)));
                   }),
        status_row(
            "TIRM_SYS_MemQueryStatus", sys, SYS::TM_SYS_MemQueryStatus, {}, {{792, 0}}, {0},
            [](slots& s) { return widen(TIRM_SYS_MemQueryStatus(s.at<TM_CMM_STATUS_T>(0))); }),
        status_row("TIRM_SYS_Link", sys, SYS::TM_SYS_Link, {contents(0, mod), contents(1, mod)}, {},
                   {0, 1},
                   [](slots& s) {
                       // The two structures are filled with 0x30 and 0x31, so sending source and
                       // destination in the wrong order fails the comparison.
                       return widen(TIRM_SYS_Link(s.at<TM_MOD_INFO_T>(0), s.at<TM_MOD_INFO_T>(1)));
                   }),
        status_row("TIRM_SYS_UnLink", sys, SYS::TM_SYS_UnLink, {contents(0, mod), contents(1, mod)},
                   {}, {0, 1},
                   [](slots& s) {
                       return widen(
                           TIRM_SYS_UnLink(s.at<TM_MOD_INFO_T>(0), s.at<TM_MOD_INFO_T>(1)));
                   }),
        status_row("TIRM_SYS_GetLinkByDest", sys, SYS::TM_SYS_GetLinkByDest, {contents(0, mod)},
                   {{12, 1}}, {0, 1},
                   [](slots& s) {
                       return widen(
                           TIRM_SYS_GetLinkByDest(s.at<TM_MOD_INFO_T>(0), s.at<TM_MOD_INFO_T>(1)));
                   }),
        status_row("TIRM_SYS_GetLinkBySrc", sys, SYS::TM_SYS_GetLinkBySrc, {contents(0, mod)},
                   {{76, 1}}, {0, 1},
                   [](slots& s) {
                       return widen(
                           TIRM_SYS_GetLinkBySrc(s.at<TM_MOD_INFO_T>(0), s.at<TM_LINK_DEST_T>(1)));
                   }),
        status_row("TIRM_SYS_GetCurPTS", sys, SYS::TM_SYS_GetCurPTS, {}, {{8, 0}}, {0},
                   [](slots& s) { return widen(TIRM_SYS_GetCurPTS(s.at<std::uint64_t>(0))); }),
        status_row("TIRM_SYS_InitPTSBase", sys, SYS::TM_SYS_InitPTSBase, {value(k_pts)}, {}, {},
                   [](slots&) { return widen(TIRM_SYS_InitPTSBase(k_pts)); }),
        status_row("TIRM_SYS_SyncPTS", sys, SYS::TM_SYS_SyncPTS, {value(k_pts)}, {}, {},
                   [](slots&) { return widen(TIRM_SYS_SyncPTS(k_pts)); }),
        value_row("TIRM_SYS_GetChipType", sys, SYS::TM_SYS_GetChipType, {}, 4, 0,
                  [](slots&) { return widen(TIRM_SYS_GetChipType()); }),
        status_row("TIRM_SYS_SetLogLevel", sys, SYS::TM_SYS_SetLogLevel, {value(k_level)}, {}, {},
                   [](slots&) { return widen(TIRM_SYS_SetLogLevel(k_level)); }),
        status_row("TIRM_SYS_SetLogTarget", sys, SYS::TM_SYS_SetLogTarget, {value(k_target)}, {},
                   {}, [](slots&) { return widen(TIRM_SYS_SetLogTarget(k_target)); }),
        host_row("TIRM_SYS_EnableTimestamp", k_unsupported,
                 [](slots&) { return widen(TIRM_SYS_EnableTimestamp(1)); }),
        host_row("TIRM_SYS_Sleep", k_unsupported, [](slots&) { return widen(TIRM_SYS_Sleep()); }),
        host_row("TIRM_SYS_WakeLock", k_unsupported,
                 [](slots&) { return widen(TIRM_SYS_WakeLock(1)); }),
        host_row("TIRM_SYS_WakeUnlock", k_unsupported,
                 [](slots&) { return widen(TIRM_SYS_WakeUnlock(1)); }),
        host_row("TIRM_SYS_RegisterEventCb", k_unsupported,
                 [](slots&) { return widen(TIRM_SYS_RegisterEventCb(1, nullptr, nullptr)); }),
        host_row("TIRM_SYS_UnregisterEventCb", k_unsupported,
                 [](slots&) { return widen(TIRM_SYS_UnregisterEventCb(1)); }),

        status_row(
            "TIRM_POOL_SetConfig", sys, SYS::TM_POOL_SetConfig, {contents(0, 6144)}, {}, {0},
            [](slots& s) { return widen(TIRM_POOL_SetConfig(s.at<TM_POOL_FLOORPLAN_T>(0))); }),
        status_row(
            "TIRM_POOL_GetConfig", sys, SYS::TM_POOL_GetConfig, {}, {{6144, 0}}, {0},
            [](slots& s) { return widen(TIRM_POOL_GetConfig(s.at<TM_POOL_FLOORPLAN_T>(0))); }),
        status_row("TIRM_POOL_Init", sys, SYS::TM_POOL_Init, {}, {}, {},
                   [](slots&) { return widen(TIRM_POOL_Init()); }),
        status_row("TIRM_POOL_Exit", sys, SYS::TM_POOL_Exit, {}, {}, {},
                   [](slots&) { return widen(TIRM_POOL_Exit()); }),
        value_row("TIRM_POOL_CreatePool", sys, SYS::TM_POOL_CreatePool, {contents(0, 96)}, 4,
                  0xFFFFFFFF,
                  [](slots& s) { return widen(TIRM_POOL_CreatePool(s.at<TM_POOL_CONFIG_T>(0))); }),
        status_row("TIRM_POOL_DestroyPool", sys, SYS::TM_POOL_DestroyPool, {value(k_pool)}, {}, {},
                   [](slots&) { return widen(TIRM_POOL_DestroyPool(k_pool)); }),
        value_row("TIRM_POOL_GetBlock", sys, SYS::TM_POOL_GetBlock,
                  {value(k_pool), value(k_blk_size), bytes_of("part")}, 4, 0,
                  [](slots&) { return widen(TIRM_POOL_GetBlock(k_pool, k_blk_size, "part")); }),
        status_row("TIRM_POOL_ReleaseBlock", sys, SYS::TM_POOL_ReleaseBlock, {value(k_block)}, {},
                   {}, [](slots&) { return widen(TIRM_POOL_ReleaseBlock(k_block)); }),
        value_row("TIRM_POOL_PhysAddr2Handle", sys, SYS::TM_POOL_PhysAddr2Handle, {value(k_phy)}, 4,
                  0, [](slots&) { return widen(TIRM_POOL_PhysAddr2Handle(k_phy)); }),
        value_row("TIRM_POOL_Handle2PhysAddr", sys, SYS::TM_POOL_Handle2PhysAddr, {value(k_block)},
                  8, 0, [](slots&) { return widen(TIRM_POOL_Handle2PhysAddr(k_block)); }),
        value_row("TIRM_POOL_Handle2MetaPhysAddr", sys, SYS::TM_POOL_Handle2MetaPhysAddr,
                  {value(k_block)}, 8, 0,
                  [](slots&) { return widen(TIRM_POOL_Handle2MetaPhysAddr(k_block)); }),
        value_row("TIRM_POOL_Handle2PoolId", sys, SYS::TM_POOL_Handle2PoolId, {value(k_block)}, 4,
                  0xFFFFFFFF, [](slots&) { return widen(TIRM_POOL_Handle2PoolId(k_block)); }),
        value_row("TIRM_POOL_Handle2BlkSize", sys, SYS::TM_POOL_Handle2BlkSize, {value(k_block)}, 8,
                  0, [](slots&) { return widen(TIRM_POOL_Handle2BlkSize(k_block)); }),
        status_row("TIRM_POOL_MmapPool", sys, SYS::TM_POOL_MmapPool, {value(k_pool)}, {}, {},
                   [](slots&) { return widen(TIRM_POOL_MmapPool(k_pool)); }),
        status_row("TIRM_POOL_MunmapPool", sys, SYS::TM_POOL_MunmapPool, {value(k_pool)}, {}, {},
                   [](slots&) { return widen(TIRM_POOL_MunmapPool(k_pool)); }),
        value_row("TIRM_POOL_GetBlockVirAddr", sys, SYS::TM_POOL_GetBlockVirAddr, {value(k_block)},
                  8, 0, [](slots&) { return widen(TIRM_POOL_GetBlockVirAddr(k_block)); }),
        value_row("TIRM_POOL_GetMetaVirAddr", sys, SYS::TM_POOL_GetMetaVirAddr, {value(k_block)}, 8,
                  0, [](slots&) { return widen(TIRM_POOL_GetMetaVirAddr(k_block)); }),
        status_row("TIRM_POOL_IncreaseRefCnt", sys, SYS::TM_POOL_IncreaseRefCnt, {value(k_block)},
                   {}, {}, [](slots&) { return widen(TIRM_POOL_IncreaseRefCnt(k_block)); }),
        status_row("TIRM_POOL_DecreaseRefCnt", sys, SYS::TM_POOL_DecreaseRefCnt, {value(k_block)},
                   {}, {}, [](slots&) { return widen(TIRM_POOL_DecreaseRefCnt(k_block)); }),

        status_row("TIRM_DMADIM_Open", dma, DMADIM::TM_DMADIM_Open, {value(k_arg)}, {}, {},
                   [](slots&) { return widen(TIRM_DMADIM_Open(k_arg)); }),
        status_row("TIRM_DMADIM_Cfg", dma, DMADIM::TM_DMADIM_Cfg,
                   {value(k_channel), contents(0, 40), contents(1, 24)}, {}, {0, 1},
                   [](slots& s) {
                       auto* transfer = s.at<TM_DMADIM_TRANSFER_T>(0);
                       if (transfer != nullptr) {
                           // The descriptor is reached through the transfer, so the second
                           // required pointer is a field and not an argument. Nulling slot 1
                           // stores a null here and leaves the transfer itself valid.
                           transfer->desc = s.at(1);
                           // Left alone, this field would hold the slot's fill bytes, which are
                           // not a valid function address; the mode below would likewise be an
                           // arbitrary number.
                           transfer->callback = nullptr;
                           transfer->mode = 0;
                       }
                       return widen(TIRM_DMADIM_Cfg(k_channel, transfer));
                   }),
        status_row("TIRM_DMADIM_Start", dma, DMADIM::TM_DMADIM_Start,
                   {value(k_channel), value(k_arg)}, {}, {},
                   [](slots&) { return widen(TIRM_DMADIM_Start(k_channel, k_arg)); }),
        status_row(
            "TIRM_DMADIM_Waitdone", dma, DMADIM::TM_DMADIM_Waitdone,
            {value(k_channel), value(std::int32_t{1000})}, {{12, 0}}, {0},
            [](slots& s) {
                // The 1000 is sent as a parameter, while the row separately expects the call to
                // wait with a time-out of 4000.
                return widen(TIRM_DMADIM_Waitdone(k_channel, s.at<TM_DMADIM_STATE_T>(0), 1000));
            },
            4000),
        status_row("TIRM_DMADIM_Close", dma, DMADIM::TM_DMADIM_Close, {value(k_channel)}, {}, {},
                   [](slots&) { return widen(TIRM_DMADIM_Close(k_channel)); }),
        status_row("TIRM_DMA_MemCopy", dma, DMADIM::TM_DMA_MemCopy,
                   {value(k_a), value(k_b), value(k_c)}, {}, {},
                   [](slots&) { return widen(TIRM_DMA_MemCopy(k_a, k_b, k_c)); }),
        status_row("TIRM_DMA_MemSet", dma, DMADIM::TM_DMA_MemSet,
                   {value(k_a), bytes_of("\xFF"), value(k_c)}, {}, {},
                   [](slots&) { return widen(TIRM_DMA_MemSet(k_a, 0x1FF, k_c)); }),
        status_row("TIRM_DMA_MemCopyXD", dma, DMADIM::TM_DMA_MemCopyXD,
                   {contents(0, 56), value(k_mode)}, {}, {},
                   [](slots& s) {
                       // The slot is dereferenced here, before the export runs, so it must never
                       // be null. That is why the row lists no required pointer.
                       return widen(TIRM_DMA_MemCopyXD(*s.at<TM_DMADIM_DESC_XD_T>(0), k_mode));
                   }),
        status_row(
            "TIRM_DMA_CheckSum", dma, DMADIM::TM_DMA_CheckSum, {value(k_a), value(k_b)}, {{4, 0}},
            {0},
            [](slots& s) { return widen(TIRM_DMA_CheckSum(s.at<std::uint32_t>(0), k_a, k_b)); }),

        status_row("TIRM_DSP_PowerOn", dsp, DSP::TM_DSP_PowerOn, {value(k_core)}, {}, {},
                   [](slots&) { return widen(TIRM_DSP_PowerOn(k_core)); }),
        status_row("TIRM_DSP_PowerOff", dsp, DSP::TM_DSP_PowerOff, {value(k_core)}, {}, {},
                   [](slots&) { return widen(TIRM_DSP_PowerOff(k_core)); }),
        status_row("TIRM_DSP_LoadBin", dsp, DSP::TM_DSP_LoadBin,
                   {value(k_core), value(fake_runtime{}.next_address),
                    bytes_of(param(std::int64_t{5}) + std::string(16, '\0')), value(k_v1)},
                   {}, {0},
                   [](slots& s) {
                       char* path = s.at<char>(0);
                       // The null case must reach the export as a null path. Otherwise the path
                       // replaces the slot's fill, and asking for it creates the image file if it
                       // doesn't exist yet.
                       if (path != nullptr) {
                           std::strcpy(path, image_path().c_str());
                       }
                       return widen(TIRM_DSP_LoadBin(k_core, path, k_v1));
                   }),
        status_row("TIRM_DSP_EnableCore", dsp, DSP::TM_DSP_EnableCore, {value(k_core)}, {}, {},
                   [](slots&) { return widen(TIRM_DSP_EnableCore(k_core)); }),
        status_row("TIRM_DSP_DisableCore", dsp, DSP::TM_DSP_DisableCore, {value(k_core)}, {}, {},
                   [](slots&) { return widen(TIRM_DSP_DisableCore(k_core)); }),
        status_row("TIRM_DSP_PRC", dsp, DSP::TM_DSP_PRC,
                   {contents(1, 32), value(k_v1), value(k_v2)}, {{4, 0}}, {0, 1},
                   [](slots& s) {
                       // The output comes first in the argument list, so it is slot 0 and the
                       // message is slot 1. This keeps the required list in argument order.
                       return widen(TIRM_DSP_PRC(s.at<std::int32_t>(0), s.at<TM_DSP_MESSAGE_T>(1),
                                                 k_v1, k_v2));
                   }),
        status_row("TIRM_DSP_Query", dsp, DSP::TM_DSP_Query,
                   {value(k_v1), value(k_v2), value(k_v3)}, {{32, 0}}, {0},
                   [](slots& s) {
                       // The result pointer sits between the numbers in the argument list, but the
                       // command carries just the three numbers: 11, 22 and 44.
                       return widen(
                           TIRM_DSP_Query(k_v1, k_v2, s.at<TM_DSP_QUERY_RESULT_T>(0), k_v3));
                   }),
    };
}

// The bytes of answer output j.
std::string pattern(std::size_t size, std::size_t j) {
    // Output 0 is filled with 0xA0, output 1 with 0xA1 and so on. Different bytes per output
    // reveal one that was written to another's slot.
    return std::string(size, static_cast<char>(0xA0 + j));
}

// The call with every pointer given and a full answer.
void check_shape(const row& r) {
    // Drops what earlier rows sent or set. The load row also depends on it: its expected address
    // is that of a newly made fake_runtime.
    fake() = {};
    std::vector<std::string> answer;
    if (r.k == kind::value) {
        // The value takes the place of the return code, as the answer's first and only parameter.
        answer.push_back(pattern(r.value_size, 0));
    } else {
        answer.push_back(param(k_card_code));
        for (std::size_t j = 0; j < r.outputs.size(); ++j) {
            answer.push_back(pattern(r.outputs[j].size, j));
        }
    }
    // The answer must be in place before the call, because the export sends and reads within it.
    answer_with(answer);
    slots s;
    const std::uint64_t result = r.call(s);

    if (r.k == kind::host) {
        EXPECT_EQ(result, r.result);
        EXPECT_TRUE(fake().sent.empty()) << "answered on the host";
        return;
    }
    // A fatal check, since taking the front of an empty list is undefined. It leaves this function
    // alone, so the other checks and rows still run.
    ASSERT_EQ(fake().sent.size(), 1u);
    const sent_call c = call_of(fake().sent.front());
    EXPECT_EQ(c.module, static_cast<std::uint32_t>(r.module));
    EXPECT_EQ(c.api, r.api);
    // Also fatal, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(c.params.size(), r.request.size());
    for (std::size_t i = 0; i < r.request.size(); ++i) {
        // Evaluated with the same slots object that the call used, so expected addresses and
        // contents are the ones the export saw.
        const std::string expected = r.request[i](s);
        EXPECT_EQ(c.params[i].size(), expected.size()) << "request parameter " << i;
        EXPECT_EQ(c.params[i], expected) << "request parameter " << i;
    }
    EXPECT_EQ(fake().timeout, r.timeout);

    if (r.k == kind::value) {
        // Starting from zero leaves the upper half clear for a 4-byte value: the answer A0 A0 A0
        // A0 gives 0xA0A0A0A0, which is what widen makes of the 32-bit result. value_size must not
        // exceed 8.
        std::uint64_t v = 0;
        std::memcpy(&v, answer[0].data(), r.value_size);
        EXPECT_EQ(result, v);
        return;
    }
    EXPECT_EQ(result, widen(k_card_code));
    for (std::size_t j = 0; j < r.outputs.size(); ++j) {
        const output& o = r.outputs[j];
        const auto& memory = s.memory[o.slot];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.data()), o.size),
                  pattern(o.size, j))
            << "output " << j;
        // Catches an output written too wide. After a 4-byte output to slot 0, byte 4 must still
        // be 0x30; after the 5-character text, byte 5 must be the terminator.
        EXPECT_EQ(memory[o.size], o.text ? 0 : fill_of(o.slot))
            << "output " << j << " is written at exactly its width";
    }
}

// A value function's failure gives its sentinel.
void check_sentinel(const row& r) {
    fake() = {};
    // Set after the reset, which would otherwise clear it. The failure comes before any command is
    // sent, and the caller sees the row's sentinel rather than this code.
    fake().context_status = 0x80300284;
    slots s;
    EXPECT_EQ(r.call(s), r.result);
    EXPECT_TRUE(fake().sent.empty());
}

// The required pointers made null one and two at a time are refused before
// anything is sent, with the line of the first test that fails; the slots of
// a row are its pointers in argument order, whose tests are on lines of their
// own in that order.
void check_required(const row& r) {
    expect_in_argument_order(
        null_test_lines(static_cast<int>(r.required.size()), [&r](const null_set& nulls) {
            // The expected refusal carries the row's own module, so an export that reports a null
            // pointer under another library's module fails.
            const auto nil = static_cast<std::int32_t>(
                module_status(static_cast<std::uint8_t>(r.module), CAUSE_NULL_POINTER));
            return nil_pointer_line(nil, library_tag(r.module), r.name, [&] {
                answer_with({param(k_card_code)});
                // New slots for each set of nulls, so a pointer left out in one run is given again
                // in the next.
                slots s;
                for (const int n : nulls) {
                    // The set holds positions in the required list, not slot numbers, so each is
                    // looked up first. In this table the two coincide, but a row whose first
                    // pointer is optional would differ.
                    s.null[r.required[n]] = true;
                }
                const std::int32_t status = r.call(s);
                EXPECT_EQ(fake().tokens, 0);
                return status;
            });
        }));
}

// The table is first checked for coverage, by matching its rows with the export lists, and then
// each row is run. The checks reset the fake as they need, so the rows don't depend on their
// order.
TEST(wire_shapes, every_export_sends_reads_and_refuses_as_its_row_says) {
    const std::vector<row> table = rows();
    std::vector<std::string> commands;
    for (const row& r : table) {
        if (r.k == kind::host) {
            EXPECT_TRUE(answered_on_the_host(r.name))
                << r.name << " has a host row but is not named in k_answered_on_the_host";
        } else {
            // The command names collected here are set against the three libraries' export lists
            // below, so a new export needs a row here or, if it sends nothing, a host row and an
            // entry in the host list.
            commands.push_back(command_name(static_cast<std::uint32_t>(r.module), r.api));
        }
    }
    expect_exports_send(
        exports_in({TIRM_SYS_EXPORT_LIST, TIRM_DMADIM_EXPORT_LIST, TIRM_DSP_EXPORT_LIST}),
        commands);
    for (const row& r : table) {
        SCOPED_TRACE(r.name);
        check_shape(r);
        // Status rows have no sentinel, as their result field is just a zero filler, and host rows
        // don't depend on the card's answer.
        if (r.k == kind::value) {
            check_sentinel(r);
        }
        check_required(r);
    }
}

}  // namespace
}  // namespace tirm::native_test
