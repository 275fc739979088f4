#pragma once

#include <cstdint>
#include <memory>

#include "tirm/comm/icomm.h"
#include "tirm/pkg/host/memory.h"
#include "tirm/rt/exchange.h"
#include "tirm_rt/memory.h"
#include "tirm_rt/stream.h"

namespace tirm::rt {

// How the memory service reaches the cards: the stream a waiting call of the
// calling thread runs on, and the transport of a card.
class card_access {
  public:
    virtual ~card_access() = default;
    // The default stream of the calling thread's current context, or the
    // failure status of the look-up.
    virtual std::uint32_t default_stream(tirmrtStream* out) = 0;
    // The transport of an open card; empty when the card is not open.
    virtual std::shared_ptr<comm::icomm> transport(std::uint32_t device) = 0;
};

// The runtime's own contexts and devices.
card_access& runtime_card_access();

// One memory call: fills a memory request, runs it as a task on a stream and,
// when the card answers, checks the answer. Built on the caller's stack for the
// one call. Every operation returns a runtime status.
//
// Each card keeps a record of the memory allocated through it (address to
// size); release, flush and invalidate accept only addresses in that record,
// and tirmrtFreeHost refuses any address inside one of its allocations.
class memory {
  public:
    explicit memory(card_access& access = runtime_card_access()) : access_(access) {}
    memory(const memory&) = delete;
    memory& operator=(const memory&) = delete;

    std::uint32_t malloc(void** address, std::uint64_t size, std::uint32_t policy);
    std::uint32_t malloc_cached(void** address, std::uint64_t size, std::uint32_t policy);
    std::uint32_t free(std::uint64_t address);
    std::uint32_t flush(std::uint64_t address, std::uint64_t size);
    std::uint32_t invalidate(std::uint64_t address, std::uint64_t size);
    std::uint32_t memset(std::uint64_t address, std::uint8_t value, std::uint64_t count);
    std::uint32_t memset_async(std::uint64_t address, std::uint8_t value, std::uint64_t count,
                               tirmrtStream stream);
    // The card's own result for the two ranges (0 when equal).
    std::uint32_t memcmp(std::uint64_t first, std::uint64_t second, std::uint64_t count);
    std::uint32_t memcmp_async(std::uint64_t first, std::uint64_t second, std::uint64_t count,
                               tirmrtStream stream);
    // Host and card addresses alike travel as 64-bit values.
    std::uint32_t memcpy(std::uint64_t destination, std::uint64_t source, std::uint64_t count,
                         tirmrtMemcpyKind kind);
    // The host-to-host kind is refused by the caller before.
    std::uint32_t memcpy_async(std::uint64_t destination, std::uint64_t source, std::uint64_t count,
                               tirmrtMemcpyKind kind, tirmrtStream stream);

    // Run the filled request as a task on the stream: invoke waits for the
    // card's answer (a host copy instead goes as a raw copy package, done when
    // sent); invoke_async only sends it.
    std::uint32_t invoke(tirmrtStream stream, const stream_env& env, std::int32_t timeout);
    std::uint32_t invoke_async(tirmrtStream stream, const stream_env& env, std::int32_t timeout);

  private:
    std::uint32_t allocate(void** address, std::uint64_t size, std::uint32_t policy,
                           std::uint8_t cached, const char* function);
    // Fills the copy request for the kind (async 0 waiting, 1 queued).
    void fill_copy(std::uint64_t destination, std::uint64_t source, std::uint64_t count,
                   tirmrtMemcpyKind kind, std::uint32_t async);
    std::uint32_t sync_range(std::uint64_t address, std::uint64_t size, bool write_back,
                             const char* function);
    // The error line of an exchange whose request did not encode or whose
    // answer did not decode, under the operation's name.
    void log_exchange(const exchange_result& sent, const char* function) const;
    // Registers a queued host copy with the card's transport, so that the card's
    // request for its data is served; false after the error line.
    bool expect_queued_copy(const pkg::head& hd);

    pkg::host::memory_request request_;
    pkg::host::memory_response response_;
    card_access& access_;
};

// A card is being closed: lists (critical level) the memory still allocated
// through it, which stays listed, and forgets its queued host copies.
void memory_on_device_close(std::int32_t device_id);
// The device objects are gone (finalize, or a start-up that failed): every
// card's record goes with them.
void memory_on_devices_forgotten();

// A mark of the host copies queued on the card so far, taken before a stream's
// synchronisation is queued: the copies it covers were on their streams ahead
// of that synchronisation.
std::uint64_t memory_queued_copies_mark(std::uint32_t device);
// The stream's card-side synchronisation returned: the queued host copies that
// `mark` covers have ended, and the card may no longer ask for their data.
// Copies that other threads queued on the stream meanwhile stay served.
void memory_on_stream_synchronized(const stream_env& env, std::uint64_t mark);
// The stream was destroyed: none of its queued host copies may be asked for.
void memory_on_stream_destroyed(const stream_env& env);

// The context is gone on the card (its destruction was answered after the work
// of its default stream): none of its queued host copies may be asked for any
// more, the default stream's included.
void memory_on_context_destroyed(std::uint32_t device, std::uint32_t context);

}  // namespace tirm::rt
