#pragma once

// The simulated PCIe fabric: one simulated physical address space per process
// (host DMA memory, the card side's DMA memory and every card's own memory in
// disjoint ranges) and the message-port links between host and cards. The
// message-port and DMA libraries and the memory-block device are thin layers
// over it; the simulated card registers its memory here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tirm/export.h"

namespace tirm::sim::fabric {

// Which end of a link, or which side of the bus owns a memory range.
enum class side : std::uint8_t { host = 0, card = 1 };

// Address ranges of the simulated physical space.
inline constexpr std::uint64_t k_host_base = 0x0000'0001'0000'0000ULL;      // host DMA memory
inline constexpr std::uint64_t k_card_dma_base = 0x0000'0800'0000'0000ULL;  // card-side DMA memory
inline constexpr std::uint64_t k_card_memory_base = 0x0000'1000'0000'0000ULL;  // card 0's memory
inline constexpr std::uint64_t k_card_memory_span = 0x0000'0010'0000'0000ULL;  // 64 GiB per card

// Makes size bytes at memory reachable at a new physical address of the given
// side's DMA range; 0 when it cannot. The memory stays the caller's.
TIRM_EXPORT std::uint64_t map_memory(side owner, void* memory, std::uint64_t size);
// Removes a range made by map_memory; waits for DMA copies that use it.
TIRM_EXPORT void unmap_memory(std::uint64_t phy);

// The simulated card's memory: card n's memory appears at
// k_card_memory_base + n * k_card_memory_span. Returns that base, or 0 when the
// card already has memory attached or the size exceeds the span.
TIRM_EXPORT std::uint64_t attach_card_memory(std::uint32_t card, void* memory, std::uint64_t size);
TIRM_EXPORT void detach_card_memory(std::uint32_t card);

// The owner of the mapped range holding [phy, phy + len), or false when the
// range is not inside one mapped range.
TIRM_EXPORT bool owner_of(std::uint64_t phy, std::uint64_t len, side* owner);

// Copies len bytes inside the physical space, from a range of side `from` to a
// range of the other side; false (nothing copied) when either range is not
// mapped or lies on the wrong side.
TIRM_EXPORT bool dma_copy(std::uint64_t dst, std::uint64_t src, std::uint64_t len, side from);

// Message ports. A port number identifies one link; each link has one queue
// per direction. Results follow the message-port library: counts or 0 on
// success, k_port_invalid for a port that is not valid or not open on this
// end, k_port_hung_up once the other end has hung up, k_port_busy when the
// other end's queue is full, k_port_bad_argument for an empty message.
inline constexpr int k_port_invalid = -3;
inline constexpr int k_port_hung_up = -4;
inline constexpr int k_port_busy = -11;
inline constexpr int k_port_bad_argument = -22;
// Port numbers from here on are not valid.
inline constexpr std::uint32_t k_port_limit = 0x10000;

// Opening an end discards what was queued for it before and clears a hang-up.
TIRM_EXPORT int port_open(side end, std::uint32_t port);
// Closing an end wakes its blocked reads (k_port_invalid) and hangs up on the
// other end, whose reads return k_port_hung_up once its queue is empty. An end
// that was hung up already hangs up nobody when it closes: the session it
// talked to has ended, and whatever is open at the other end now is newer.
TIRM_EXPORT int port_close(side end, std::uint32_t port);
TIRM_EXPORT int port_write(side end, std::uint32_t port, const void* data, std::uint64_t len);
// Waits at most timeout_ms (negative: without limit) for one message and copies
// at most len bytes of it (the rest of a longer message is dropped); 0 on a
// time-out.
TIRM_EXPORT std::int64_t port_read(side end, std::uint32_t port, void* buffer, std::uint64_t len,
                                   std::int32_t timeout_ms);
// A lost link: both ends of every listed port see a hang-up until each opens
// its end again. The ports go down together: nobody sees one of them down and
// another still up, and so nobody can open an end again before all are down.
TIRM_EXPORT void link_down(const std::vector<std::uint32_t>& ports);

// The reads that wait on that end of the port right now: a test acts once a
// peer is known to wait instead of after a pause.
TIRM_EXPORT std::uint32_t waiting_reads(side end, std::uint32_t port);

// For programs that play both ends of a link on one thread (the transport's
// fuzzer), where nothing can arrive while a read waits: with `instant` set, a
// read with a time-out returns at once when nothing is queued. A read without a
// limit still waits.
TIRM_EXPORT void set_instant_read_timeouts(bool instant);

// Test hook of the memory-block device: called with every scatter-gather
// answer record (1552 bytes) before it is handed out, so that a test can make
// the device answer badly. An empty function removes the hook.
TIRM_EXPORT void set_sg_answer_hook(std::function<void(std::uint8_t* record)> hook);

}  // namespace tirm::sim::fabric
