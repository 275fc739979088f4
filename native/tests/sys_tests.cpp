// The rules of the system library beyond its rows: the one function under two
// names, the optional virtual-address output and the token of the allocations,
// the partition name kept in a buffer of fixed capacity, the pool functions'
// own treatment of a null configuration and a null partition name.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "export_rows.h"
#include "fake_runtime.h"
#include "tirm_sys.h"

namespace tirm::native_test {
namespace {

// The system functions return this when an answer lacks a value they need; it differs from the
// engine's code for the same trouble.
constexpr std::int32_t k_decode = static_cast<std::int32_t>(0x81300009);

using sys_library = library_test;

TEST_F(sys_library, init_and_deinit_are_one_function_that_needs_no_card) {
    // Read back at run time: a compiler may take two declared functions to differ.
    std::int32_t (*volatile init)() = &TIRM_SYS_Init;
    std::int32_t (*volatile deinit)() = &TIRM_SYS_Deinit;
    EXPECT_EQ(reinterpret_cast<void*>(init), reinterpret_cast<void*>(deinit));
    // With the card out of reach, a function that tried to open it would fail. Both calls still
    // return 0.
    fake().context_status = 0x80300284;
    EXPECT_EQ(TIRM_SYS_Init(), 0);
    EXPECT_EQ(TIRM_SYS_Deinit(), 0);
    EXPECT_EQ(fake().tokens, 0);
}

TEST_F(sys_library, an_allocation_without_a_virtual_address_output_tells_the_card_so) {
    const std::uint64_t phy_answer = 0x8000;
    // The card sends a virtual address although none was asked for. The call has to read past it
    // without writing through the null pointer.
    answer_with({param(std::int32_t{0}), param(phy_answer), param(std::uint64_t{0x7f00})});
    std::uint64_t phy = 0;
    EXPECT_EQ(TIRM_SYS_MemAlloc(&phy, nullptr, 64, 8, "tok"), 0);
    EXPECT_EQ(phy, phy_answer);
    const auto params = sent().params;
    ASSERT_EQ(params.size(), 4u);
    // The first parameter is the address of the caller's output as a 64-bit number, so a null
    // output travels as eight zero bytes. The card can tell from it that no mapping is wanted.
    EXPECT_EQ(params[0], std::string(8, '\0'));
}

TEST_F(sys_library, a_null_token_travels_as_an_empty_parameter) {
    answer_with({param(std::int32_t{0}), param(std::uint64_t{1}), param(std::uint64_t{2})});
    std::uint64_t phy = 0;
    void* vir = nullptr;
    EXPECT_EQ(TIRM_SYS_MemAlloc(&phy, &vir, 64, 8, nullptr), 0);
    // The address of vir itself is sent, not its content. The cached allocation further down sends
    // no such address, so it has three parameters instead of four.
    EXPECT_EQ(call_of(fake().sent.back()).params,
              (std::vector<std::string>{param(reinterpret_cast<std::uint64_t>(&vir)),
                                        param(std::uint32_t{64}), param(std::uint32_t{8}), ""}));
    EXPECT_EQ(TIRM_SYS_MemAllocCached(&phy, &vir, 64, 8, nullptr), 0);
    EXPECT_EQ(call_of(fake().sent.back()).params,
              (std::vector<std::string>{param(std::uint32_t{64}), param(std::uint32_t{8}), ""}));
}

TEST_F(sys_library, block_information_keeps_the_virtual_address_until_the_whole_answer_was_read) {
    // The block size is missing at the end of this answer. The memory type, read earlier, has
    // already been stored when the failure is found, so a caller may see some outputs changed and
    // others not.
    answer_with({param(std::int32_t{0}), param(std::uint32_t{3}), param(std::uint64_t{0x7f00})});
    std::uint32_t mem_type = 0;
    // Any recognisable address will do here; it must still be there afterwards, although the
    // card's answer held 0x7f00.
    void* vir = &mem_type;
    std::uint32_t blk_size = 0;
    EXPECT_EQ(TIRM_SYS_MemGetBlockInfoByPhy(0x8000, &mem_type, &vir, &blk_size), k_decode);
    EXPECT_EQ(mem_type, 3u);
    EXPECT_EQ(vir, &mem_type) << "the virtual address is not written";
}

// ---------------------------------------------------------------- partition name

struct name_case {
    // card_name is what the card answers with, and kept is the text the caller should find in the
    // buffer.
    const char* what;
    std::string card_name;
    std::string kept;
};

TEST_F(sys_library, the_partition_name_is_kept_up_to_its_first_zero_and_cut_to_the_buffer) {
    const std::size_t capacity = TM_CMM_PARTITION_NAME_LEN;
    // One place of the buffer belongs to the closing zero. A name of capacity - 1 characters is
    // kept whole, and one of capacity + 20 is cut to capacity - 1. The explicit length 5 is needed
    // because a plain literal would end at its inner zero.
    const name_case cases[] = {
        {"no zero byte", "anonymous", "anonymous"},
        {"a zero byte inside", std::string("ab\0cd", 5), "ab"},
        {"empty", "", ""},
        {"exactly the capacity less the zero", std::string(capacity - 1, 'n'),
         std::string(capacity - 1, 'n')},
        {"longer than the buffer", std::string(capacity + 20, 'n'), std::string(capacity - 1, 'n')},
    };
    const TM_MOD_INFO_T mod{1, 2, 3};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        answer_with({param(std::int32_t{-4}), c.card_name});
        // The buffer with room behind it, to see that nothing is written past it.
        std::vector<char> buffer(capacity + 32, 'x');
        EXPECT_EQ(TIRM_SYS_MemGetConfig(&mod, buffer.data()), -4)
            << "the name is kept whatever the card's return code";
        // Building the string stops at the first zero, so this also shows that the kept name is
        // terminated, even when it was cut.
        EXPECT_EQ(std::string(buffer.data()), c.kept);
        EXPECT_EQ(std::string(buffer.data() + capacity, 32), std::string(32, 'x'));
    }
}

TEST_F(sys_library, an_answer_without_the_partition_name_leaves_the_buffer_as_it_was) {
    answer_with({param(std::int32_t{0})});
    const TM_MOD_INFO_T mod{1, 2, 3};
    // Unlike a failing return code with a name, which still fills the buffer, a missing name must
    // not even clear it.
    char name[TM_CMM_PARTITION_NAME_LEN] = "before";
    EXPECT_EQ(TIRM_SYS_MemGetConfig(&mod, name), k_decode);
    EXPECT_STREQ(name, "before");
}

// ---------------------------------------------------------------- pools

TEST_F(sys_library, a_pool_without_configuration_is_the_sentinel_without_a_line) {
    log_capture log;
    // The function returns a pool id and not a status, so the invalid id is how it reports the
    // null configuration. Neither a request nor a log line may result.
    EXPECT_EQ(TIRM_POOL_CreatePool(nullptr), TIRM_POOL_INVALID_ID);
    EXPECT_TRUE(fake().sent.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(sys_library, a_block_without_partition_name_sends_an_empty_name) {
    // The answer holds the block id alone, without a return code before it, and the function hands
    // that id straight back.
    answer_with({param(TM_BLOCK_ID_T{9})});
    EXPECT_EQ(TIRM_POOL_GetBlock(2, 0x1000, nullptr), 9u);
    // The null name still takes the third place as an empty parameter, so the card receives the
    // same number of parameters with or without a name.
    EXPECT_EQ(sent().params,
              (std::vector<std::string>{param(TM_POOL_ID_T{2}), param(std::uint64_t{0x1000}), ""}));
}

}  // namespace
}  // namespace tirm::native_test
