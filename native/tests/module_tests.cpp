// The exported functions of a module library as the framework builds them:
// two functions written the way a module library writes its rows, and the
// rules every row follows (null pointers, a forked child, outputs, answers
// that cannot be read, value returns, functions answered on the host,
// time-outs, exceptions).

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "export_rows.h"
#include "fake_runtime.h"
#include "tirm/proxy/module.h"

namespace tirm::native_test {
namespace {

using proxy::in;
using proxy::nonnull;
using proxy::out;
using proxy::when_read;

// A 12-byte module description, as the system module's link functions take it.
struct mod_info {
    std::int32_t mod;
    std::int32_t dev;
    std::int32_t chn;
};

struct sys_library {
    using request = pkg::host::sys_request;
    using response = pkg::host::sys_response;
    static constexpr std::uint8_t id = pkg::native::SYS;
    static constexpr const char* tag = "sys";
};
using sys = proxy::module<sys_library>;

constexpr std::int32_t k_get_link_by_dest = 33;
constexpr std::int32_t k_mmap = 5;
constexpr std::int32_t k_waitdone = 3;
constexpr std::int32_t k_block_info = 12;

constexpr std::int32_t k_nil = static_cast<std::int32_t>(0x81300002);
constexpr std::int32_t k_unsupported = static_cast<std::int32_t>(0x81300004);
constexpr std::int32_t k_no_memory = static_cast<std::int32_t>(0x81300007);
constexpr std::int32_t k_encode = static_cast<std::int32_t>(0x81300008);
constexpr std::int32_t k_decode = static_cast<std::int32_t>(0x81300009);

// The rows of a library: a status function with an input, an output and both
// pointers required; a value function; one answered on the host; one with a
// time-out that travels and is waited for.
std::int32_t TIRM_SYS_GetLinkByDest(const mod_info* dest, mod_info* src) {
    return sys::run(TIRM_SITE, k_get_link_by_dest, in(dest), out(src),
                    nonnull({
                        dest,
                        src,
                    }));
}
void* TIRM_SYS_Mmap(std::uint64_t phy, std::uint32_t size) {
    return sys::value<void*>(TIRM_SITE, k_mmap, nullptr, in(phy, size));
}
std::int32_t TIRM_SYS_Sleep() {
    return sys::unsupported(TIRM_SITE);
}
std::int32_t TIRM_SYS_Waitdone(std::int32_t channel, std::uint32_t* state, std::int32_t timeout) {
    return sys::run(TIRM_SITE, k_waitdone, in(channel, timeout), out(state), nonnull(state),
                    timeout);
}

// An output settled only once the whole answer was read (the virtual address).
std::int32_t TIRM_SYS_BlockInfo(std::uint32_t* type, void** vir, std::uint32_t* size) {
    return sys::run(TIRM_SITE, k_block_info, in(), out(type, when_read(vir), size), nonnull(type));
}

const mod_info k_dest{1, 2, 3};
const mod_info k_source{4, 5, 6};

using module_rows = library_test;

TEST_F(module_rows, a_row_sends_its_inputs_and_reads_the_return_code_and_outputs) {
    answer_with({param(std::int32_t{-3}), param(k_source)});
    mod_info source{};
    EXPECT_EQ(TIRM_SYS_GetLinkByDest(&k_dest, &source), -3);
    EXPECT_EQ(std::memcmp(&source, &k_source, sizeof(source)), 0)
        << "outputs are copied whatever the card's return code";
    const auto request = sent();
    EXPECT_EQ(request.api, k_get_link_by_dest);
    EXPECT_EQ(request.params, std::vector<std::string>{param(k_dest)});
    EXPECT_EQ(fake().timeout, -1) << "a function without a time-out waits without limit";
    EXPECT_EQ(fake().send_mode, -1);
}

TEST_F(module_rows, a_null_required_pointer_is_refused_before_anything_is_sent) {
    mod_info source{};
    log_capture log;
    EXPECT_EQ(TIRM_SYS_GetLinkByDest(nullptr, &source), k_nil);
    EXPECT_EQ(TIRM_SYS_GetLinkByDest(&k_dest, nullptr), k_nil);
    EXPECT_TRUE(fake().sent.empty());
    EXPECT_EQ(fake().tokens, 0);
    EXPECT_TRUE(log.has("sys", "TIRM_SYS_GetLinkByDest", "nil pointer"));
}

// A refusal names the exported function and the source line of the test that
// failed: each argument is tested on the line it is listed on, the first null
// one in the order of the list, a handle of 0 as a null pointer; the arrays
// after them, each named by the line it is given on.
TEST_F(module_rows, a_refusal_names_the_line_of_the_first_test_that_fails) {
    int line[4] = {};
    const auto call = [&line](const void* first, std::uint64_t handle, const void* last,
                              const std::uint32_t* shape) {
        return sys::checked({"TIRM_SYS_Tested", 1},
                            nonnull({
                                (line[0] = __LINE__, first),
                                (line[1] = __LINE__, proxy::nonzero(handle)),
                                (line[2] = __LINE__, last),
                            }),
                            proxy::arrays((line[3] = __LINE__, proxy::entries(shape, 2))),
                            [] { return 0; });
    };
    const std::uint32_t x[2] = {};
    const struct {
        const void* first;
        std::uint64_t handle;
        const void* last;
        const std::uint32_t* shape;
        int logged;  // the index in line of the test logged
    } cases[] = {
        {nullptr, 1, x, x, 0},       {x, 0, x, x, 1},
        {x, 1, nullptr, x, 2},       {x, 1, x, nullptr, 3},
        {nullptr, 0, nullptr, x, 0}, {x, 0, nullptr, x, 1},
        {x, 1, nullptr, nullptr, 2},
    };
    for (const auto& c : cases) {
        log_capture log;
        EXPECT_EQ(call(c.first, c.handle, c.last, c.shape), k_nil);
        EXPECT_EQ(source_line_of(log, "sys", "TIRM_SYS_Tested", "nil pointer"), line[c.logged])
            << "the test of argument " << c.logged;
    }
    EXPECT_EQ(call(x, 1, x, x), 0);
    EXPECT_TRUE(fake().sent.empty());
}

// A refused call (in a forked child of a started runtime, or once the process
// exits) gives the refusal's status before it looks at its arguments, naming
// itself, and sends nothing; a value function gives its sentinel. A function
// answered on the host answers as in any process.
TEST_F(module_rows, a_refused_call_runs_nothing_of_its_own) {
    for (const std::uint32_t refusal : {0x80300189u, 0x8030018au}) {
        SCOPED_TRACE(refusal);
        SetUp();
        fake().refusal = refusal;
        log_capture log;
        EXPECT_EQ(TIRM_SYS_GetLinkByDest(nullptr, nullptr), static_cast<std::int32_t>(refusal));
        EXPECT_EQ(TIRM_SYS_Mmap(0x1000, 64), nullptr);
        EXPECT_EQ(TIRM_SYS_Sleep(), k_unsupported);
        EXPECT_TRUE(fake().sent.empty());
        EXPECT_EQ(fake().tokens, 0);
        EXPECT_EQ(fake().refused,
                  (std::vector<std::string>{"sys TIRM_SYS_GetLinkByDest", "sys TIRM_SYS_Mmap"}));
        EXPECT_FALSE(log.has("sys", "TIRM_SYS_GetLinkByDest", "nil pointer"));
    }
}

TEST_F(module_rows, an_answer_that_cannot_be_read_fails_with_the_decode_status) {
    const struct {
        const char* what;
        std::vector<std::string> params;
        int api;
    } cases[] = {
        {"output missing", {param(std::int32_t{0})}, -1},
        {"output of another size", {param(std::int32_t{0}), param(std::uint64_t{1})}, -1},
        {"return code missing", {}, -1},
        {"answer for another command", {param(std::int32_t{0}), param(k_source)}, 34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fake().card = [&c](const bytes& p) { return native_answer(p, c.params, c.api); };
        mod_info source{9, 9, 9};
        EXPECT_EQ(TIRM_SYS_GetLinkByDest(&k_dest, &source), k_decode);
        EXPECT_EQ(source.mod, 9) << "nothing is copied from a parameter of the wrong size";
    }
}

TEST_F(module_rows, failures_of_the_call_path_pass_through) {
    mod_info source{};
    fake().context_status = 0x80300284;
    EXPECT_EQ(TIRM_SYS_GetLinkByDest(&k_dest, &source), static_cast<std::int32_t>(0x80300284));
    SetUp();
    fake().next_token = 0;
    EXPECT_EQ(TIRM_SYS_GetLinkByDest(&k_dest, &source), k_encode);
    EXPECT_TRUE(fake().sent.empty());
}

TEST_F(module_rows, a_value_function_returns_the_value_or_its_sentinel) {
    const std::uint64_t card_address = 0x7f0012340000;
    answer_with({param(card_address)});
    EXPECT_EQ(TIRM_SYS_Mmap(0x1000, 64), reinterpret_cast<void*>(card_address));
    const auto request = sent();
    EXPECT_EQ(request.params,
              (std::vector<std::string>{param(std::uint64_t{0x1000}), param(std::uint32_t{64})}));

    const struct {
        const char* what;
        void (*arrange)();
    } failures[] = {
        {"no context", [] { fake().context_status = 0x80300284; }},
        {"value of 4 bytes", [] { answer_with({param(std::uint32_t{1})}); }},
        {"no value", [] { answer_with({}); }},
        {"answer for another command",
         [] {
             fake().card = [](const bytes& p) {
                 return native_answer(p, {param(std::uint64_t{1})}, k_mmap + 1);
             };
         }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        SetUp();
        f.arrange();
        EXPECT_EQ(TIRM_SYS_Mmap(0x1000, 64), nullptr);
    }
}

TEST_F(module_rows, a_function_answered_on_the_host_sends_nothing) {
    log_capture log;
    EXPECT_EQ(TIRM_SYS_Sleep(), k_unsupported);
    EXPECT_TRUE(fake().sent.empty());
    EXPECT_TRUE(log.has("sys", "TIRM_SYS_Sleep", "unsupported"));
}

TEST_F(module_rows, a_time_out_travels_and_is_waited_for_with_the_margin) {
    answer_with({param(std::int32_t{0}), param(std::uint32_t{7})});
    std::uint32_t state = 0;
    EXPECT_EQ(TIRM_SYS_Waitdone(2, &state, 40), 0);
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(fake().timeout, 3040);
    EXPECT_EQ(sent().params,
              (std::vector<std::string>{param(std::int32_t{2}), param(std::int32_t{40})}));
}

TEST_F(module_rows, a_settled_output_is_written_only_once_every_output_was_read) {
    const std::uint64_t card_address = 0x7f0012340000;
    answer_with({param(std::int32_t{0}), param(std::uint32_t{1}), param(card_address),
                 param(std::uint32_t{2})});
    std::uint32_t type = 0;
    void* vir = nullptr;
    std::uint32_t size = 0;
    EXPECT_EQ(TIRM_SYS_BlockInfo(&type, &vir, &size), 0);
    EXPECT_EQ(vir, reinterpret_cast<void*>(card_address));
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(TIRM_SYS_BlockInfo(&type, nullptr, &size), 0) << "a null target is read and dropped";

    answer_with({param(std::int32_t{0}), param(std::uint32_t{1}), param(card_address)});
    vir = &type;
    EXPECT_EQ(TIRM_SYS_BlockInfo(&type, &vir, &size), k_decode);
    EXPECT_EQ(vir, &type) << "not written when a later output is missing";
}

TEST_F(module_rows, an_exception_inside_a_call_becomes_the_allocation_status) {
    fake().card = [](const bytes&) -> bytes { throw std::bad_alloc(); };
    mod_info source{};
    log_capture log;
    EXPECT_EQ(TIRM_SYS_GetLinkByDest(&k_dest, &source), k_no_memory);
    EXPECT_EQ(fake().tasks_destroyed, fake().tasks_created);
    EXPECT_EQ(TIRM_SYS_Mmap(0x1000, 64), nullptr);
    EXPECT_TRUE(log.has("sys", "TIRM_SYS_GetLinkByDest", "call failed: std::bad_alloc"));
}

}  // namespace
}  // namespace tirm::native_test
