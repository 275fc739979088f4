/*
 * Carries memory calls to a card and keeps, per card, the allocated addresses and the queued host
 * copies it may still ask for. A call checks its arguments, finds a stream and its ids, fills
 * request_ and passes it to invoke, which waits, or invoke_async, which only queues. Queued host
 * copies are registered with the transport before the send and dropped when their stream is
 * synchronized or destroyed, their context is destroyed or the card closes. Threads share the
 * records: the lock of the card map is taken before a card's alloc_lock, never after it.
 */
#include "memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "admission.h"
#include "device.h"
#include "device_manager.h"
#include "tirm/log.h"
#include "tirm/pkg/modules.h"
#include "tirm/process_static.h"
#include "tirm/rt/exchange.h"
#include "tirm/status.h"
#include "tirm_rt/context.h"
#include "tirm_rt/task.h"

namespace tirm::rt {

namespace {

constexpr const char* k_tag = "memory";

// Every memory call waits without limit; the task ends early when the card's
// link is lost.
constexpr std::int32_t k_no_timeout = -1;
// One request carries a 32-bit size.
constexpr std::uint64_t k_max_size = 0xFFFFFFFF;

// A status is made of the part and the cause, so two refusals with one cause share a value: a size
// that is too large and card memory given to tirmrtFreeHost both come back as CAUSE_INVALID_VALUE,
// and the log line tells them apart.
constexpr std::uint32_t k_status_nil = rt_status(PART_MEMORY, CAUSE_NULL_POINTER);
constexpr std::uint32_t k_status_too_large = rt_status(PART_MEMORY, CAUSE_INVALID_VALUE);
constexpr std::uint32_t k_status_no_memory = rt_status(PART_MEMORY, CAUSE_ALLOC_FAILED);
constexpr std::uint32_t k_status_encode = rt_status(PART_MEMORY, CAUSE_ENCODE_FAILED);
constexpr std::uint32_t k_status_decode = rt_status(PART_MEMORY, CAUSE_DECODE_FAILED);
constexpr std::uint32_t k_status_other_api = rt_status(PART_MEMORY, CAUSE_OTHER_API);
constexpr std::uint32_t k_status_not_served = rt_status(PART_MEMORY, CAUSE_OPERATION_FAILED);
constexpr std::uint32_t k_status_card = rt_status(PART_MEMORY, CAUSE_CARD_FAILED);
constexpr std::uint32_t k_status_not_allocated = rt_status(PART_MEMORY, CAUSE_PART_SPECIFIC + 1);
constexpr std::uint32_t k_status_not_host_memory = rt_status(PART_MEMORY, CAUSE_INVALID_VALUE);
// What tirmrtMemcpyAsync returns for a host-to-host copy, outside the scheme.
constexpr std::uint32_t k_status_async_host_copy = 4;

namespace memory_api = ::tirm::runtime::memory;

// Tests the api of the filled request, so it has a meaning only after fill_copy; moves_host_memory
// tests the caller's kind and works before that.
bool is_host_copy(std::int32_t api) {
    return api == memory_api::MEM_COPY_H2D || api == memory_api::MEM_COPY_D2H;
}

// The physical kinds count too: fill_copy sends them with the same two host requests, so the
// zero-size shortcut and the failure line in memcpy must cover them.
bool moves_host_memory(tirmrtMemcpyKind kind) {
    return kind == TIRM_MEMCPY_HOST_TO_DEVICE || kind == TIRM_MEMCPY_DEVICE_TO_HOST ||
           kind == TIRM_MEMCPY_HOST_PHY_TO_DEVICE || kind == TIRM_MEMCPY_DEVICE_TO_HOST_PHY;
}

// The caller hands in its function name, so that the line names the memory method that was called
// and not this helper.
std::uint32_t nil_pointer(const char* function) {
    ::tirm::log::line(spdlog::level::err, k_tag, function, __LINE__, "nil pointer");
    return k_status_nil;
}

// A request carries at most a 32-bit size: anything larger is refused, never cut.
std::uint32_t check_size(std::uint64_t size, const char* function) {
    // The limit itself passes: 0xffffffff bytes are accepted, 0x100000000 are refused. Callers use
    // the result as a condition, which needs TIRM_SUCC to be 0.
    if (size <= k_max_size) {
        return TIRM_SUCC;
    }
    ::tirm::log::line(spdlog::level::err, k_tag, function, __LINE__,
                      "size {:#x} is too large, at most {:#x} bytes", size, k_max_size);
    return k_status_too_large;
}

// An address that only another card's record holds ends here too, because free and sync_range look
// at the card of the current context alone.
std::uint32_t not_allocated(std::uint64_t address, std::uint32_t device, const char* function) {
    ::tirm::log::line(spdlog::level::err, k_tag, function, __LINE__,
                      "memory {:#x} is not allocated by device {}", address, device);
    return k_status_not_allocated;
}

// ------------------------------------------------------------ card records

// The mark of a queued copy whose request is not on its stream yet.
constexpr std::uint64_t k_not_queued = UINT64_MAX;

// A queued host copy that the card may still ask for, with the transport it
// was registered with and the order in which it went on its stream.
struct queued_copy {
    // Its sequence number and its device, context and stream ids are how the copy is found again
    // after the send (same_package).
    pkg::head hd;
    // Weak, so that a copy nobody has cleaned up does not keep a transport alive.
    std::weak_ptr<comm::icomm> transport;
    // UINT64_MAX is below no mark, so a synchronization that ends between the registration and the
    // send leaves the copy in place.
    std::uint64_t mark = k_not_queued;
};

// What the runtime keeps of one card's memory.
struct card_record {
    // Held for work on these lists, not across an exchange with the card, so that a slow card does
    // not hold up the lookups of other threads.
    std::mutex alloc_lock;
    // Start address to size, in address order, so that the allocation holding
    // an address is found without a scan.
    std::map<std::uint64_t, std::uint32_t> allocations;
    std::vector<queued_copy> queued;  // under alloc_lock as well
    std::uint64_t next_mark = 0;      // under alloc_lock as well

    // An entry at the same address is replaced, so the size recorded last counts.
    void insert(std::uint64_t address, std::uint32_t size) {
        std::lock_guard<std::mutex> lock(alloc_lock);
        allocations[address] = size;
    }
    // Start addresses only: with a block of 0x100 bytes at 0x1000, 0x1000 is found and 0x1010 is
    // not. holds accepts both.
    bool contains(std::uint64_t address) {
        std::lock_guard<std::mutex> lock(alloc_lock);
        return allocations.count(address) != 0;
    }
    // True when the address is the start of an allocation or a byte inside one
    // (an allocation of 0 bytes holds its start alone).
    bool holds(std::uint64_t address) {
        std::lock_guard<std::mutex> lock(alloc_lock);
        // The first start beyond the address; the entry before it is the one that can hold the
        // address. With 0x100 bytes at 0x1000, address 0x10ff steps back to 0x1000 and 0xff <
        // 0x100 is true; 0x1100 steps back to the same entry, but 0x100 < 0x100 is false.
        auto after = allocations.upper_bound(address);
        // Every start lies above the address, or there is none at all; stepping back from begin
        // would be undefined.
        if (after == allocations.begin()) {
            return false;
        }
        const auto& [start, size] = *--after;
        // start is at most address here, so the subtraction cannot wrap, while start + size could
        // pass the end of the 64-bit range.
        return address - start < std::max<std::uint64_t>(size, 1);
    }
    // Takes the entry out, so that of two releases of one address only one
    // reaches the card; false when there is none.
    bool claim(std::uint64_t address, std::uint32_t& size) {
        std::lock_guard<std::mutex> lock(alloc_lock);
        // Search and removal share one lock, which is what makes the claim exclusive. size is
        // written only when an entry was found; free needs it to put the entry back.
        const auto found = allocations.find(address);
        if (found == allocations.end()) {
            return false;
        }
        size = found->second;
        allocations.erase(found);
        return true;
    }
    // The copy's request is on its stream: it gets the next mark.
    void mark_queued(const pkg::head& hd);
    // The mark that the next sent copy will get, so each copy marked so far is below it: once
    // marks 0 and 1 are given out, this returns 2.
    std::uint64_t mark() {
        std::lock_guard<std::mutex> lock(alloc_lock);
        return next_mark;
    }
    // Removes the queued copies that match and hands them out.
    template <typename Match>
    std::vector<queued_copy> take_queued(Match matches) {
        // matches runs under alloc_lock, which is not recursive, so it must not call a locking
        // method of the record. The copies are returned instead of being forgotten here, so that
        // the transport is called after the lock is released.
        std::lock_guard<std::mutex> lock(alloc_lock);
        std::vector<queued_copy> taken;
        for (auto it = queued.begin(); it != queued.end();) {
            if (matches(*it)) {
                taken.push_back(std::move(*it));
                // erase moves the later copies down and returns the next one, so this branch must
                // not advance the iterator itself.
                it = queued.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }
};

struct card_records {
    std::mutex lock;
    // Shared pointers, so that a record looked up under the lock stays valid after it, even when
    // memory_on_devices_forgotten clears the map in the meantime.
    std::unordered_map<std::uint32_t, std::shared_ptr<card_record>> cards;
};

card_records& records() {
    static process_static<card_records> instance;
    return *instance;
}

// Creates the record at its first use. The cleanup functions go through existing_record instead,
// which adds nothing for a card that has no record.
std::shared_ptr<card_record> record_of(std::uint32_t device) {
    card_records& all = records();
    std::lock_guard<std::mutex> lock(all.lock);
    std::shared_ptr<card_record>& record = all.cards[device];
    if (!record) {
        record = std::make_shared<card_record>();
    }
    return record;
}

// The card whose live allocation holds the address, if any. Takes the records'
// lock and then each card's alloc_lock, the only place that holds both.
std::optional<std::uint32_t> card_holding(std::uint64_t address) {
    card_records& all = records();
    // Since both locks are held here, code that holds an alloc_lock must not call record_of or
    // existing_record: taking the two in the opposite order could deadlock.
    std::lock_guard<std::mutex> lock(all.lock);
    for (const auto& [device, record] : all.cards) {
        if (record->holds(address)) {
            return device;
        }
    }
    return std::nullopt;
}

// The card may no longer ask for the data of these copies.
void forget(const std::vector<queued_copy>& copies) {
    for (const queued_copy& copy : copies) {
        // Empty once the transport is destroyed; then there is nobody left to tell.
        if (std::shared_ptr<comm::icomm> transport = copy.transport.lock()) {
            transport->forget_copy(copy.hd);
        }
    }
}

bool same_package(const pkg::head& a, const pkg::head& b) {
    return a.seq_num == b.seq_num && a.device == b.device && a.context == b.context &&
           a.stream == b.stream;
}

// Finds only what expect_queued_copy has put on the list. A copy of 0 bytes, or one that a cleanup
// has taken meanwhile, has no match and uses up no mark.
void card_record::mark_queued(const pkg::head& hd) {
    std::lock_guard<std::mutex> lock(alloc_lock);
    for (queued_copy& copy : queued) {
        if (same_package(copy.hd, hd)) {
            copy.mark = next_mark++;
            return;
        }
    }
}

// ------------------------------------------------------------ calls

std::uint32_t memory_type(std::int32_t api) {
    return pkg::make_type(pkg::KIND_RUNTIME, pkg::runtime::MEMORY, static_cast<std::uint8_t>(api));
}

// Where a waiting call runs: the current context's default stream and its ids.
std::uint32_t place(card_access& access, tirmrtStream& stream, stream_env& env) {
    // Failures of the context and stream calls are passed on unchanged, so a memory call can
    // return a status that is not built from PART_MEMORY. stream and env may be used only after
    // TIRM_SUCC.
    const std::uint32_t status = access.default_stream(&stream);
    if (status != TIRM_SUCC) {
        return status;
    }
    return tirmrtGetEnviromentByStream(stream, &env);
}

class runtime_access final : public card_access {
  public:
    std::uint32_t default_stream(tirmrtStream* out) override {
        tirmrtContext context = nullptr;
        const std::uint32_t status = tirmrtGetCurrentContext(&context);
        if (status != TIRM_SUCC) {
            return status;
        }
        return tirmrtGetDefaultStream(context, out);
    }
    std::shared_ptr<comm::icomm> transport(std::uint32_t device_id) override {
        const std::shared_ptr<device> card =
            device_manager::get_instance().get_device(static_cast<std::int32_t>(device_id));
        // An unknown card gives null, which expect_queued_copy turns into a refusal of the copy.
        return card ? card->get_comm() : nullptr;
    }
};

// No exception crosses the C boundary: one that escapes a call (no memory for
// the request) ends it with the allocation failure.
template <typename Call>
tirmrtStatus guarded(Call call) noexcept {
    // The type of the exception does not matter for the status, only for the line. An exception
    // thrown inside a handler would meet noexcept and end the process.
    try {
        return call();
    } catch (const std::exception& e) {
        TIRM_LOG_ERROR(k_tag, "memory call fail: {}", e.what());
    } catch (...) {
        TIRM_LOG_ERROR(k_tag, "memory call fail");
    }
    return k_status_no_memory;
}

// A null pointer becomes 0, the value that the memory methods test for.
std::uint64_t address_of(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

}  // namespace

card_access& runtime_card_access() {
    static process_static<runtime_access> instance;
    return *instance;
}

// ------------------------------------------------------------ memory

std::uint32_t memory::allocate(void** address, std::uint64_t size, std::uint32_t policy,
                               std::uint8_t cached, const char* function) {
    // *address is written as the last step of a successful call; on a failure it keeps the value
    // the caller had in it.
    if (address == nullptr) {
        return nil_pointer(function);
    }
    if (std::uint32_t status = check_size(size, function)) {
        return status;
    }
    tirmrtStream stream = nullptr;
    stream_env env{};
    if (std::uint32_t status = place(access_, stream, env)) {
        return status;
    }
    request_.malloc(size, policy, cached);
    if (std::uint32_t status = invoke(stream, env, k_no_timeout)) {
        return status;
    }
    const std::uint64_t allocated = response_.get_address();
    if (allocated == 0) {
        // Address 0 is never card memory: nothing could release it.
        ::tirm::log::line(spdlog::level::err, k_tag, function, __LINE__,
                          "device {} answers address 0 for {} bytes", env.device, size);
        return k_status_decode;
    }
    // check_size has bounded the size, so the cast to 32 bits drops nothing. The entry is made
    // before the caller learns the address, so a free that follows on another thread finds it.
    record_of(env.device)->insert(allocated, static_cast<std::uint32_t>(size));
    *address = reinterpret_cast<void*>(static_cast<std::uintptr_t>(allocated));
    return TIRM_SUCC;
}

std::uint32_t memory::malloc(void** address, std::uint64_t size, std::uint32_t policy) {
    return allocate(address, size, policy, memory_api::MEM_NONCACHED, __func__);
}

std::uint32_t memory::malloc_cached(void** address, std::uint64_t size, std::uint32_t policy) {
    return allocate(address, size, policy, memory_api::MEM_CACHED, __func__);
}

std::uint32_t memory::free(std::uint64_t address) {
    if (address == 0) {
        return nil_pointer(__func__);
    }
    tirmrtStream stream = nullptr;
    stream_env env{};
    if (std::uint32_t status = place(access_, stream, env)) {
        return status;
    }
    const std::shared_ptr<card_record> record = record_of(env.device);
    std::uint32_t size = 0;
    // Claimed before the request is sent: once the card has released the block, a malloc on
    // another thread may be given the same address, and erasing afterwards would remove that new
    // entry. Only a start address matches, so a pointer into the middle of a block is refused.
    if (!record->claim(address, size)) {
        return not_allocated(address, env.device, __func__);
    }
    request_.free(address);
    const std::uint32_t status = invoke(stream, env, k_no_timeout);
    if (status != TIRM_SUCC) {
        // The card still holds the memory: it stays releasable.
        record->insert(address, size);
    }
    return status;
}

// The common path of flush and invalidate, which differ only in the request they fill. function
// carries the name of the one that was called into the log lines.
std::uint32_t memory::sync_range(std::uint64_t address, std::uint64_t size, bool write_back,
                                 const char* function) {
    if (address == 0) {
        return nil_pointer(function);
    }
    if (std::uint32_t status = check_size(size, function)) {
        return status;
    }
    tirmrtStream stream = nullptr;
    stream_env env{};
    if (std::uint32_t status = place(access_, stream, env)) {
        return status;
    }
    // The address must be the start of an allocation on this card; one inside a block is refused
    // before anything is sent.
    if (!record_of(env.device)->contains(address)) {
        return not_allocated(address, env.device, function);
    }
    if (write_back) {
        request_.flush(address, size);
    } else {
        request_.invalidate(address, size);
    }
    return invoke(stream, env, k_no_timeout);
}

std::uint32_t memory::flush(std::uint64_t address, std::uint64_t size) {
    return sync_range(address, size, true, __func__);
}

std::uint32_t memory::invalidate(std::uint64_t address, std::uint64_t size) {
    return sync_range(address, size, false, __func__);
}

// Unlike flush, this does not look the address up in the allocation list, so an address inside a
// block can be used; the card's answer decides.
std::uint32_t memory::memset(std::uint64_t address, std::uint8_t value, std::uint64_t count) {
    if (address == 0) {
        return nil_pointer(__func__);
    }
    if (std::uint32_t status = check_size(count, __func__)) {
        return status;
    }
    tirmrtStream stream = nullptr;
    stream_env env{};
    if (std::uint32_t status = place(access_, stream, env)) {
        return status;
    }
    // The last argument is the async flag of the request: 0 here, 1 in memset_async. It has to
    // agree with the choice between invoke and invoke_async.
    request_.memset(address, value, count, 0);
    return invoke(stream, env, k_no_timeout);
}

std::uint32_t memory::memset_async(std::uint64_t address, std::uint8_t value, std::uint64_t count,
                                   tirmrtStream stream) {
    if (address == 0) {
        return nil_pointer(__func__);
    }
    if (std::uint32_t status = check_size(count, __func__)) {
        return status;
    }
    stream_env env{};
    // The caller's stream supplies the device and context ids, so the current context plays no
    // part in the queued calls.
    if (std::uint32_t status = tirmrtGetEnviromentByStream(stream, &env)) {
        return status;
    }
    request_.memset(address, value, count, 1);
    // TIRM_SUCC means that the request was sent, not that the bytes are set: no answer is read.
    return invoke_async(stream, env, k_no_timeout);
}

std::uint32_t memory::memcmp(std::uint64_t first, std::uint64_t second, std::uint64_t count) {
    if (first == 0 || second == 0) {
        return nil_pointer(__func__);
    }
    if (std::uint32_t status = check_size(count, __func__)) {
        return status;
    }
    tirmrtStream stream = nullptr;
    stream_env env{};
    if (std::uint32_t status = place(access_, stream, env)) {
        return status;
    }
    request_.memcmp(first, second, count, 0);
    // The return value has two sources: the card's comparison result when it answered, or a
    // runtime status when the exchange failed before that.
    return invoke(stream, env, k_no_timeout);
}

std::uint32_t memory::memcmp_async(std::uint64_t first, std::uint64_t second, std::uint64_t count,
                                   tirmrtStream stream) {
    if (first == 0 || second == 0) {
        return nil_pointer(__func__);
    }
    if (std::uint32_t status = check_size(count, __func__)) {
        return status;
    }
    stream_env env{};
    if (std::uint32_t status = tirmrtGetEnviromentByStream(stream, &env)) {
        return status;
    }
    request_.memcmp(first, second, count, 1);
    // Tells only whether the request was sent; the result of the comparison is not part of this
    // return value.
    return invoke_async(stream, env, k_no_timeout);
}

void memory::fill_copy(std::uint64_t destination, std::uint64_t source, std::uint64_t count,
                       tirmrtMemcpyKind kind, std::uint32_t async) {
    // The request builders take the source first, the reverse of this method's parameters.
    // Swapping them would turn the copy around without a compile error, since both are 64-bit
    // integers.
    switch (kind) {
        case TIRM_MEMCPY_HOST_TO_DEVICE:
            request_.memcpy_h2d(source, destination, count, pkg::MEMCPY_HOST_TO_DEVICE, async);
            break;
        case TIRM_MEMCPY_HOST_PHY_TO_DEVICE:
            request_.memcpy_h2d(source, destination, count, pkg::MEMCPY_HOST_PHY_TO_DEVICE, async);
            break;
        case TIRM_MEMCPY_DEVICE_TO_HOST:
            request_.memcpy_d2h(source, destination, count, pkg::MEMCPY_DEVICE_TO_HOST, async);
            break;
        case TIRM_MEMCPY_DEVICE_TO_HOST_PHY:
            request_.memcpy_d2h(source, destination, count, pkg::MEMCPY_DEVICE_TO_HOST_PHY, async);
            break;
        default:
            // Card to card, and every kind without a meaning of its own.
            request_.memcpy_d2d(source, destination, count, async);
            break;
    }
}

std::uint32_t memory::memcpy(std::uint64_t destination, std::uint64_t source, std::uint64_t count,
                             tirmrtMemcpyKind kind) {
    // Tested before the count, so a null pointer is refused even for a copy of 0 bytes.
    if (destination == 0 || source == 0) {
        return nil_pointer(__func__);
    }
    if (kind == TIRM_MEMCPY_HOST_TO_HOST) {
        // memmove, so the two ranges may overlap. This stands before check_size because no request
        // has to carry the size: 0x100000000 bytes are fine here, and no current context is
        // needed.
        std::memmove(reinterpret_cast<void*>(static_cast<std::uintptr_t>(destination)),
                     reinterpret_cast<const void*>(static_cast<std::uintptr_t>(source)), count);
        return TIRM_SUCC;
    }
    if (std::uint32_t status = check_size(count, __func__)) {
        return status;
    }
    // Leaves before place, so an empty host copy succeeds without a current context. A
    // card-to-card copy of 0 bytes still goes to the card.
    if (count == 0 && moves_host_memory(kind)) {
        // A raw copy of nothing has no DMA exchange to run.
        return TIRM_SUCC;
    }
    tirmrtStream stream = nullptr;
    stream_env env{};
    if (std::uint32_t status = place(access_, stream, env)) {
        return status;
    }
    fill_copy(destination, source, count, kind, 0);
    const std::uint32_t status = invoke(stream, env, k_no_timeout);
    if (status != TIRM_SUCC && moves_host_memory(kind)) {
        // The line names the card range: a range that no allocation of the
        // card holds is refused by the card before any byte moves.
        const bool to_card =
            kind == TIRM_MEMCPY_HOST_TO_DEVICE || kind == TIRM_MEMCPY_HOST_PHY_TO_DEVICE;
        TIRM_LOG_ERROR(k_tag, "copy of {} bytes {} device address {:#x} (kind {}) fail: {:#x}",
                       count, to_card ? "to" : "from", to_card ? destination : source,
                       static_cast<int>(kind), status);
    }
    return status;
}

std::uint32_t memory::memcpy_async(std::uint64_t destination, std::uint64_t source,
                                   std::uint64_t count, tirmrtMemcpyKind kind,
                                   tirmrtStream stream) {
    if (destination == 0 || source == 0) {
        return nil_pointer(__func__);
    }
    if (std::uint32_t status = check_size(count, __func__)) {
        return status;
    }
    stream_env env{};
    if (std::uint32_t status = tirmrtGetEnviromentByStream(stream, &env)) {
        return status;
    }
    // An empty host copy is not cut short as in memcpy: its request goes on the stream, and
    // expect_queued_copy registers nothing for it.
    fill_copy(destination, source, count, kind, 1);
    // For a host copy the card may ask for the data after this returns, so the host range must
    // stay valid until the stream has got past the copy.
    return invoke_async(stream, env, k_no_timeout);
}

void memory::log_exchange(const exchange_result& sent, const char* function) const {
    // Covers the two stages that turn requests and answers into bytes and back; a failure at
    // another stage writes no line here.
    if (sent.at == exchange_stage::encode) {
        ::tirm::log::line(spdlog::level::err, k_tag, function, __LINE__, "encode api {} fail",
                          request_.get_api());
    } else if (sent.at == exchange_stage::decode) {
        ::tirm::log::line(spdlog::level::err, k_tag, function, __LINE__,
                          "decode api {} response fail", request_.get_api());
    }
}

std::uint32_t memory::invoke(tirmrtStream stream, const stream_env& env, std::int32_t timeout) {
    const std::int32_t api = request_.get_api();
    // Host copies go as the raw copy package, carried out by the transport
    // while it is sent; the card answers nothing.
    const bool raw = is_host_copy(api);
    const pkg::head hd = make_head(env, raw ? pkg::PKG_TYPE_MEMCPY : memory_type(api));
    const exchange_result sent =
        exchange(request_, &response_, stream, hd,
                 {timeout, !raw, raw ? comm::SEND_MODE_FRAMED : comm::SEND_MODE_MESSAGE});
    log_exchange(sent, __func__);
    // A raw copy must leave here even when it succeeded: response_ was never filled, and the
    // checks below would read it as an answer.
    if (!sent.ok() || raw) {
        return sent.status_or(k_status_encode, k_status_decode);
    }
    // Compared before the status is read, because the status in an answer to another request says
    // nothing about this one.
    if (response_.get_api() != api) {
        TIRM_LOG_ERROR(k_tag, "response api {} is not equal to request api {}", response_.get_api(),
                       api);
        return k_status_other_api;
    }
    const std::int32_t card_status = response_.get_status();
    // Has to come before the general check, which would turn a nonzero comparison result into
    // k_status_card. A status of -1 reaches the caller as 0xffffffff.
    if (api == memory_api::MEM_CMP) {
        // The comparison's result is the card's status itself.
        return static_cast<std::uint32_t>(card_status);
    }
    if (card_status != 0) {
        TIRM_LOG_ERROR(k_tag, "request api {} return fail, status: {}", api, card_status);
        return k_status_card;
    }
    return TIRM_SUCC;
}

// Tells the transport about the copy and puts it on the card's list. It must run after fill_copy
// and before the send; on false the request must not go out, since the card's question for the
// data could not be answered.
bool memory::expect_queued_copy(const pkg::head& hd) {
    // The raw layout of the same copy names the host and card ranges that the
    // card may ask for.
    pkg::head raw_hd = hd;
    // Only the type changes: the sequence number and the ids stay those of the request that will
    // be sent, which ties the card's later question to this copy.
    raw_hd.type = pkg::PKG_TYPE_MEMCPY;
    std::uint32_t len = 0;
    const std::uint8_t* raw = request_.encode(raw_hd, len);
    // The length test also protects the memcpy below, which reads exactly sizeof(copy) bytes.
    if (raw == nullptr || len != sizeof(pkg::memcpy_package)) {
        TIRM_LOG_ERROR(k_tag, "encode api {} fail", request_.get_api());
        return false;
    }
    pkg::memcpy_package copy;
    // Copied into a local, since a byte pointer need not be aligned for the structure.
    std::memcpy(&copy, raw, sizeof(copy));
    if (copy.size == 0) {
        // The card moves nothing and asks for nothing.
        return true;
    }
    std::shared_ptr<comm::icomm> transport = access_.transport(hd.device);
    if (!transport || !transport->expect_copy(copy)) {
        // Packed fields are copied out before they are formatted.
        const std::uint32_t device_id = hd.device;
        const std::uint64_t seq_num = hd.seq_num;
        const unsigned dir = copy.dir;
        const std::uint32_t size = copy.size;
        TIRM_LOG_ERROR(k_tag, "device {} cannot serve queued copy {} (dir {}, {} bytes)", device_id,
                       seq_num, dir, size);
        return false;
    }
    const std::shared_ptr<card_record> record = record_of(hd.device);
    std::lock_guard<std::mutex> lock(record->alloc_lock);
    // The mark stays k_not_queued until invoke_async has sent the request. The head kept is the
    // request's own, not raw_hd.
    record->queued.push_back({hd, transport});
    return true;
}

std::uint32_t memory::invoke_async(tirmrtStream stream, const stream_env& env,
                                   std::int32_t timeout) {
    const std::int32_t api = request_.get_api();
    // Queued host copies travel as memory requests too; the card then asks for
    // the data, which is served only for a copy registered here first.
    const pkg::head hd = make_head(env, memory_type(api));
    if (is_host_copy(api) && !expect_queued_copy(hd)) {
        return k_status_not_served;
    }
    // No response object is passed and no answer is awaited, so what the card makes of the request
    // does not show in the status.
    const exchange_result sent =
        exchange(request_, nullptr, stream, hd, {timeout, false, comm::SEND_MODE_MESSAGE});
    log_exchange(sent, __func__);
    const std::uint32_t status = sent.status_or(k_status_encode, k_status_decode);
    if (!is_host_copy(api)) {
        return status;
    }
    if (status != TIRM_SUCC) {
        // The card never got the request: nothing may ask for its data.
        forget(record_of(env.device)->take_queued([&](const queued_copy& queued) {
            return same_package(queued.hd, hd);
        }));
    } else {
        // Marked after the send. Say marks 0 and 1 are given out and a synchronization has read 2:
        // this copy gets 2, and as 2 < 2 is false, that synchronization leaves it on the list for
        // a later one.
        record_of(env.device)->mark_queued(hd);
    }
    return status;
}

// ------------------------------------------------------------ lifecycle

void memory_on_device_close(std::int32_t device_id) {
    std::shared_ptr<card_record> record;
    {
        card_records& all = records();
        std::lock_guard<std::mutex> lock(all.lock);
        const auto found = all.cards.find(static_cast<std::uint32_t>(device_id));
        if (found == all.cards.end()) {
            return;
        }
        // The shared pointer lets the map's lock go before the lines are written, so calls on
        // other cards need not wait for the logging.
        record = found->second;
    }
    std::vector<queued_copy> queued;
    {
        // The card keeps its memory: the list stays, so that the caller can still
        // release it once the card is open again.
        std::lock_guard<std::mutex> lock(record->alloc_lock);
        if (!record->allocations.empty()) {
            // The lines are the closing card's own.
            tirm::log::line(spdlog::level::critical, "device", "print", __LINE__,
                            "allocated device memories: {}", record->allocations.size());
            for (const auto& [address, size] : record->allocations) {
                tirm::log::line(spdlog::level::critical, "device", "print", __LINE__,
                                "[{:#x}] : {:#x} bytes", address, size);
            }
        }
        // The list is emptied under the lock, while the transport is told only after it, as with
        // take_queued.
        queued.swap(record->queued);
    }
    forget(queued);
}

void memory_on_devices_forgotten() {
    card_records& all = records();
    std::lock_guard<std::mutex> lock(all.lock);
    // The allocation lists go as well, so a later free of an address recorded before ends in
    // not_allocated. A call that already holds a record keeps it alive until it is done.
    all.cards.clear();
}

namespace {

std::shared_ptr<card_record> existing_record(std::uint32_t device) {
    card_records& all = records();
    std::lock_guard<std::mutex> lock(all.lock);
    // find and not operator[], which would add an empty entry for the card.
    const auto found = all.cards.find(device);
    return found == all.cards.end() ? nullptr : found->second;
}

template <typename Match>
void forget_queued(std::uint32_t device, Match matches) {
    // A card without a record never had a copy registered, so there is nothing to forget.
    if (const std::shared_ptr<card_record> record = existing_record(device)) {
        forget(record->take_queued(matches));
    }
}

// The device is not compared, because the list that is searched belongs to one card already.
bool on_stream(const queued_copy& copy, const stream_env& env) {
    return copy.hd.context == env.context && copy.hd.stream == env.stream;
}

}  // namespace

// To be read before waiting for a stream and passed to memory_on_stream_synchronized after the
// wait: copies sent in between get this mark or a higher one and are kept. Without a record it is
// 0, and no mark is below 0.
std::uint64_t memory_queued_copies_mark(std::uint32_t device) {
    const std::shared_ptr<card_record> record = existing_record(device);
    return record ? record->mark() : 0;
}

void memory_on_stream_synchronized(const stream_env& env, std::uint64_t mark) {
    forget_queued(env.device, [&](const queued_copy& copy) {
        // Marks are counted per card over all its streams, so a low mark alone does not show that
        // the copy was on the synchronized stream.
        return on_stream(copy, env) && copy.mark < mark;
    });
}

void memory_on_stream_destroyed(const stream_env& env) {
    // No mark is compared: a copy that is registered but not marked yet is dropped as well.
    forget_queued(env.device, [&](const queued_copy& copy) { return on_stream(copy, env); });
}

void memory_on_context_destroyed(std::uint32_t device, std::uint32_t context) {
    // Matches copies on every stream of the context, so the streams need not be reported one by
    // one first.
    forget_queued(device, [&](const queued_copy& copy) { return copy.hd.context == context; });
}

}  // namespace tirm::rt

// ------------------------------------------------------------ C interface

using namespace tirm;
using namespace tirm::rt;

tirmrtStatus tirmrtMalloc(void** address, size_t size, uint32_t policy) {
    TIRM_RT_ADMIT_CALL();
    // A call that goes to the card builds a memory object of its own, so request_ and response_
    // are not shared between threads. What calls share is in the card records, behind their locks.
    return guarded([&] { return memory().malloc(address, size, policy); });
}

tirmrtStatus tirmrtMallocCached(void** address, size_t size, uint32_t policy) {
    TIRM_RT_ADMIT_CALL();
    return guarded([&] { return memory().malloc_cached(address, size, policy); });
}

tirmrtStatus tirmrtFree(void* address) {
    TIRM_RT_ADMIT_CALL();
    return guarded([&] { return memory().free(address_of(address)); });
}

tirmrtStatus tirmrtMallocHost(void** address, size_t size) {
    // Refused where tirmrtFreeHost is, which could not give the memory back.
    TIRM_RT_ADMIT_CALL();
    if (address == nullptr) {
        return nil_pointer(__func__);
    }
    *address = std::malloc(size);
    // malloc may return null for 0 bytes, which is no failure: the call succeeds with a null
    // address, and tirmrtFreeHost accepts that address.
    if (*address == nullptr && size != 0) {
        TIRM_LOG_ERROR(k_tag, "allocate {} bytes of host memory fail", size);
        return k_status_no_memory;
    }
    return TIRM_SUCC;
}

tirmrtStatus tirmrtFreeHost(void* address) {
    TIRM_RT_ADMIT_CALL();
    // Card memory handed out here is no block of the C library's: free would
    // crash on it. It is refused and stays the card's.
    if (const std::optional<std::uint32_t> device = card_holding(address_of(address))) {
        TIRM_LOG_ERROR(k_tag, "memory {:#x} is allocated by device {}, not host memory",
                       address_of(address), *device);
        return k_status_not_host_memory;
    }
    // Null gets this far, as allocate never records address 0, and free does nothing with it.
    std::free(address);
    return TIRM_SUCC;
}

tirmrtStatus tirmrtMemFlush(void* address, size_t size) {
    TIRM_RT_ADMIT_CALL();
    return guarded([&] { return memory().flush(address_of(address), size); });
}

tirmrtStatus tirmrtMemInvalidate(void* address, size_t size) {
    TIRM_RT_ADMIT_CALL();
    return guarded([&] { return memory().invalidate(address_of(address), size); });
}

tirmrtStatus tirmrtMemset(void* address, uint8_t value, size_t count) {
    TIRM_RT_ADMIT_CALL();
    return guarded([&] { return memory().memset(address_of(address), value, count); });
}

tirmrtStatus tirmrtMemsetAsync(void* address, uint8_t value, size_t count, tirmrtStream stream) {
    TIRM_RT_ADMIT_CALL();
    return guarded(
        [&] { return memory().memset_async(address_of(address), value, count, stream); });
}

tirmrtStatus tirmrtMemcmp(const void* first, const void* second, size_t count) {
    TIRM_RT_ADMIT_CALL();
    return guarded([&] { return memory().memcmp(address_of(first), address_of(second), count); });
}

tirmrtStatus tirmrtMemcmpAsync(const void* first, const void* second, size_t count,
                               tirmrtStream stream) {
    TIRM_RT_ADMIT_CALL();
    return guarded([&] {
        return memory().memcmp_async(address_of(first), address_of(second), count, stream);
    });
}

tirmrtStatus tirmrtMemcpy(void* destination, const void* source, size_t count,
                          tirmrtMemcpyKind kind) {
    TIRM_RT_ADMIT_CALL();
    return guarded(
        [&] { return memory().memcpy(address_of(destination), address_of(source), count, kind); });
}

tirmrtStatus tirmrtMemcpyAsync(void* destination, const void* source, size_t count,
                               tirmrtMemcpyKind kind, tirmrtStream stream) {
    TIRM_RT_ADMIT_CALL();
    // Has to be refused before memcpy_async: fill_copy has no case for this kind, and its default
    // would send the two host addresses as a card-to-card copy.
    if (kind == TIRM_MEMCPY_HOST_TO_HOST) {
        TIRM_LOG_ERROR(k_tag, "Async memcpy does not support HOST_TO_HOST");
        return k_status_async_host_copy;
    }
    return guarded([&] {
        return memory().memcpy_async(address_of(destination), address_of(source), count, kind,
                                     stream);
    });
}
