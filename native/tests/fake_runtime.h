#pragma once

// A stand-in for the runtime's task interface, its card memory calls and the
// sequence numbers, linked into the unit tests in place of the runtime: each
// task is answered at once by a card function of the test; every step's status
// can be set.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tirm/request.pb.h"
#include "tirm/response.pb.h"
#include "tirm/test/packages.h"
#include "tirm_rt/stream.h"

namespace tirm::native_test {

using bytes = std::vector<std::uint8_t>;

struct fake_runtime {
    // What the admission of a call gives: 0 admits it; a refusal's status
    // (0x80300189 in a forked child of a started runtime, 0x8030018a once the
    // process exits) refuses it, each refused call kept as "<tag> <function>".
    std::uint32_t refusal = 0;
    std::vector<std::string> refused;
    // The calls admitted and not yet ended.
    int running = 0;

    // Statuses the look-ups and the task calls give.
    std::uint32_t context_status = 0;
    std::uint32_t stream_status = 0;
    std::uint32_t env_status = 0;
    std::uint32_t create_status = 0;
    std::uint32_t wait_status = 0;
    std::uint32_t response_status = 0;
    stream_env env{7, 8, 9};
    std::uint64_t next_token = 100;  // 0: every token is 0

    // Answers a package (header and envelope) with a whole answer package.
    std::function<bytes(const bytes& package)> card;

    // What the calls saw.
    int tokens = 0;
    int tasks_created = 0;
    int tasks_destroyed = 0;
    std::int32_t timeout = 0;
    std::int64_t send_mode = 0;
    bool expect_reply = false;
    std::uint64_t seq_num = 0;
    std::vector<bytes> sent;
    // Where the last package's second run lay (the bytes it refers to, sent
    // from where their caller keeps them), or null.
    const void* back_run = nullptr;

    // Card memory: allocations take addresses from next_address on; the
    // statuses of tirmrtMalloc, tirmrtMemcpy and tirmrtFree can be set.
    std::uint64_t next_address = 0x40000000;
    std::uint32_t malloc_status = 0;
    std::uint32_t memcpy_status = 0;
    std::uint32_t free_status = 0;
    struct allocation {
        std::uint64_t address;  // 0 when refused
        std::uint64_t size;
        std::uint32_t policy;
    };
    struct copy {
        std::uint64_t dst;
        std::uint64_t src;
        bytes data;  // the host bytes read, when the source is host memory
        std::uint32_t kind;
    };
    std::vector<allocation> allocations;
    std::vector<copy> copies;
    std::vector<std::uint64_t> frees;
};

// The one stand-in of the process; tests reset it with fake() = {}.
fake_runtime& fake();

// The envelope of a sent package.
tirm::request::Payload request_of(const bytes& package);
// The engine message of a sent package.
tirm::native::module::engine::Request engine_request_of(const bytes& package);

// The command and the parameters of a sent module call, whatever its module,
// and the native module it calls.
struct sent_call {
    std::int32_t api = 0;
    std::vector<std::string> params;
    std::uint32_t module = 0;
};
sent_call call_of(const bytes& package);

// An answer to `package` for native module `module` (the request's own when
// negative) naming `api` (the request's own when negative), with the params.
bytes native_answer(const bytes& package, const std::vector<std::string>& params, int api = -1,
                    int module = -1);
// The card answers every package with these params.
void answer_with(const std::vector<std::string>& params);

// The bytes of a value, as one parameter.
template <typename T>
std::string param(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// The package tests' capture of the log lines, with every level written.
class log_capture : public pkg::test::log_capture {
  public:
    log_capture();
};

// The source line of the one line of the capture, which must be
// "[tag][function][N]: message"; -1, after a test failure, when it is not.
int source_line_of(const log_capture& log, const std::string& tag, const std::string& function,
                   const std::string& message);

}  // namespace tirm::native_test
