// Raw copies: the copy handler, card-initiated copies and their waiters.

#include <cstdlib>
#include <cstring>

#include "pcie.h"
#include "tirm/log.h"

namespace tirm::comm {
namespace {

// The list of one physical range, for the copies that name physical memory.
dma_sglist one_block(std::uint64_t phy, std::uint32_t size) {
    // The list holds a single block without a virtual address, so size and blks[0].size must stay
    // equal.
    dma_sglist list;
    list.size = size;
    list.count = 1;
    list.blks[0] = dma_block{phy, nullptr, size};
    return list;
}

// In these two directions host_ptr names the host side; the physical directions name it in src_phy
// or dst_phy and leave host_ptr unused.
bool names_host_virtual(std::uint8_t dir) {
    return dir == pkg::MEMCPY_DEVICE_TO_HOST || dir == pkg::MEMCPY_HOST_TO_DEVICE;
}

// Every other dir value counts as a move from the card, which matches the default branch of the
// host's switch in memcpy_handler::send.
bool moves_to_card(std::uint8_t dir) {
    return dir == pkg::MEMCPY_HOST_TO_DEVICE || dir == pkg::MEMCPY_HOST_PHY_TO_DEVICE;
}

// [start, start + len) inside [base, base + base_len).
bool within(std::uint64_t start, std::uint64_t len, std::uint64_t base, std::uint64_t base_len) {
    // Works with differences because start + len could wrap. The first two tests keep both
    // subtractions from going below zero. With base 0x1000 and base_len 0x100, start 0x10F0 passes
    // with len 0x10 (0xF0 <= 0xF0) and fails with len 0x11 (0xF0 <= 0xEF).
    return len <= base_len && start >= base && start - base <= base_len - len;
}

// Picks the field that holds the host end of the copy, so two results can be compared only when
// both packages have the same dir.
std::uint64_t host_address(const pkg::memcpy_package& c) {
    switch (c.dir) {
        case pkg::MEMCPY_DEVICE_TO_HOST:
        case pkg::MEMCPY_HOST_TO_DEVICE:
            return c.host_ptr;
        case pkg::MEMCPY_DEVICE_TO_HOST_PHY:
            return c.dst_phy;
        default:
            return c.src_phy;
    }
}

std::uint64_t card_address(const pkg::memcpy_package& c) {
    return moves_to_card(c.dir) ? c.dst_phy : c.src_phy;
}

}  // namespace

// Host's half of a raw copy: writes the package as a message on port 0, then runs the DMA exchange
// on that same port. Success returns the package size, not the number of bytes copied, because the
// package is the block that the caller sent.
std::int64_t memcpy_handler::send(const void* block, std::uint64_t size, std::int32_t timeout) {
    pcie& c = *owner;
    const std::int32_t t = c.target.load();
    if (t == 0) {
        TIRM_LOG_ERROR(k_tag, "memcpy handler can only be trigged by host");
        return 0;
    }
    if (size != k_memcpy_package_size) {
        TIRM_LOG_ERROR(k_tag, "buff size {} is not equal to {}", size, k_memcpy_package_size);
        return 0;
    }
    pkg::memcpy_package copy;
    std::memcpy(&copy, block, sizeof(copy));
    // Checked before anything is written: once the card has the package it starts its half of the
    // exchange and would wait for a host that had already given up.
    if (copy.size != 0 && names_host_virtual(copy.dir) && copy.host_ptr == 0) {
        TIRM_LOG_ERROR(k_tag, "[{}-{}] memcpy dir {} has no host buffer", t, c.port(0),
                       static_cast<int>(copy.dir));
        return 0;
    }
    // The host's port 0 is the card's port 1, the one that memcpy_handler::recv reads, because
    // open swaps the ports of each pair in the card's role.
    const std::uint32_t p = c.port(0);
    const std::uint64_t sent = c.send_msg(p, block, size);
    if (sent != k_memcpy_package_size) {
        TIRM_LOG_ERROR(k_tag, "send size {} is not equal to {}", sent, k_memcpy_package_size);
        return 0;
    }
    // A copy of 0 bytes moves nothing: both sides end with the package.
    if (copy.size == 0) {
        return static_cast<std::int64_t>(k_memcpy_package_size);
    }
    auto* host_ptr = reinterpret_cast<std::uint8_t*>(copy.host_ptr);
    std::uint64_t moved = 0;
    switch (copy.dir) {
        // The virtual directions go through DMA buffer 0. The physical ones pass a list of the
        // named range itself and no host pointer.
        case pkg::MEMCPY_DEVICE_TO_HOST:
            moved = c.recv_data_by_dma(p, host_ptr, copy.size, *c.dma_buffers[0], timeout);
            break;
        case pkg::MEMCPY_HOST_TO_DEVICE:
            moved = c.send_data_by_dma(p, host_ptr, copy.size, *c.dma_buffers[0], timeout);
            break;
        case pkg::MEMCPY_HOST_PHY_TO_DEVICE:
            moved = c.send_data_by_dma(p, nullptr, copy.size, one_block(copy.src_phy, copy.size),
                                       timeout);
            break;
        default:
            moved = c.recv_data_by_dma(p, nullptr, copy.size, one_block(copy.dst_phy, copy.size),
                                       timeout);
            break;
    }
    // A partly moved copy counts as failed.
    return moved == copy.size ? static_cast<std::int64_t>(k_memcpy_package_size) : 0;
}

// Card's half of a raw copy: reads the package, lets the range check judge it, moves the bytes and
// hands the package itself out as the received block. On failure *out is left untouched.
std::int64_t memcpy_handler::recv(void** out, std::int32_t timeout) {
    pcie& c = *owner;
    if (c.target.load() > 0) {
        TIRM_LOG_ERROR(k_tag,
                       "memcpy handler can only be trigged by host and has no ack from device");
        return 0;
    }
    const std::uint32_t p = c.port(1);
    pkg::memcpy_package copy;
    const std::uint64_t n = c.recv_msg(p, &copy, sizeof(copy), timeout);
    if (n != k_memcpy_package_size) {
        TIRM_LOG_ERROR(k_tag, "recv size {} is not equal to {}", n, k_memcpy_package_size);
        return 0;
    }
    // The check sees the card's end of the copy, which is dst_phy or src_phy depending on dir. A
    // copy of 0 bytes skips it, since no exchange follows.
    if (copy.size != 0 && c.copy_ranges && !c.copy_ranges(card_address(copy), copy.size)) {
        TIRM_LOG_ERROR(k_tag,
                       "[{}-{}] refuse memcpy seq_num={}, dir={} of {} bytes at card address {:#x}",
                       c.target.load(), p, unpacked(copy.hd.seq_num), static_cast<int>(copy.dir),
                       unpacked(copy.size), card_address(copy));
        c.refuse_copy(p, copy, timeout);
        return 0;
    }
    if (copy.size != 0) {
        // Mirrors the host: where the host sends, the card receives. The list names the card's own
        // range, so the card uses neither of its DMA buffers here.
        const std::uint64_t moved =
            moves_to_card(copy.dir)
                ? c.recv_data_by_dma(p, nullptr, copy.size, one_block(copy.dst_phy, copy.size),
                                     timeout)
                : c.send_data_by_dma(p, nullptr, copy.size, one_block(copy.src_phy, copy.size),
                                     timeout);
        if (moved != copy.size) {
            return 0;
        }
    }
    // Allocated with malloc because free_buffer passes any buffer it does not find in
    // large_buffers to std::free.
    void* package = std::malloc(sizeof(copy));
    if (!package) {
        return 0;
    }
    std::memcpy(package, &copy, sizeof(copy));
    *out = package;
    return static_cast<std::int64_t>(k_memcpy_package_size);
}

// Plays the card's part of the exchange far enough for the host to get an answer, then reports
// length 0, which stands for failure. Returning without it would leave the host waiting and its
// messages on the port, where the next transfer would read them.
void pcie::refuse_copy(std::uint32_t port, const pkg::memcpy_package& copy, std::int32_t timeout) {
    if (moves_to_card(copy.dir)) {
        // The host moves its first chunk once it has the card's list: that of
        // the card's receive buffer, which no DMA then writes.
        const dma_block& own = dma_buffers[1]->blks[0];
        sg_msg info;
        info.type = DMA_SGLIST_INFO;
        info.count = 1;
        info.entries[0] = sg_entry{own.phy, own.size};
        sg_msg chunk;
        // The host's chunk message is taken off the port before the answer goes out, and no answer
        // is sent when either step fails.
        if (send_dma_sglist_mem_msg(port, info) && recv_dma_linked_list_msg(port, chunk, timeout)) {
            send_msg(port, control_msg(DMA_READ_DONE, 0));
        }
        return;
    }
    // The host's list comes first, then the end of a DMA task that was not made.
    sg_msg peer;
    if (recv_dma_sglist_mem_msg(port, peer, timeout)) {
        send_msg(port, control_msg(DMA_TASK_DONE, 0));
    }
}

// An empty function removes the check, since the copy handler tests copy_ranges before calling it.
// Taking recv_lock makes the change wait for whoever holds that lock.
void pcie::check_copy_ranges(copy_range_check check) {
    std::lock_guard<std::mutex> guard(recv_lock);
    copy_ranges = std::move(check);
}

// Host's side of a copy that the card asks for: reads the package, compares it with the registered
// copies and then runs it as a framed send of its own. On success the caller gets the package in
// *out and must free it; on every failure it is freed here.
std::uint64_t pcie::serve_copy_request(std::uint32_t port, std::uint32_t size, void** out,
                                       std::int32_t timeout) {
    const std::int32_t t = target.load();
    if (size != k_memcpy_package_size) {
        // The payload follows as one message whatever its size: take it off the
        // port so that the next transfer starts in step.
        std::uint8_t discard[k_memcpy_package_size];
        recv_msg(port, discard, sizeof(discard), timeout);
        TIRM_LOG_ERROR(k_tag, "[{}-{}] memcpy request size {} is not equal to {}", t, port, size,
                       k_memcpy_package_size);
        return 0;
    }
    auto* package = static_cast<pkg::memcpy_package*>(std::malloc(sizeof(pkg::memcpy_package)));
    if (!package) {
        TIRM_LOG_ERROR(k_tag, "[{}-{}] malloc (size: {}) fail", t, port, size);
        return 0;
    }
    const std::uint64_t n = recv_msg(port, package, sizeof(*package), timeout);
    // The length is tested first, so that copy_is_expected never looks at a package that was only
    // partly filled.
    if (n != k_memcpy_package_size || !copy_is_expected(*package)) {
        // Only a short read is logged here, because copy_is_expected logs its own refusals; after
        // a close the short read is expected and stays silent.
        if (n != k_memcpy_package_size && !closed) {
            TIRM_LOG_ERROR(k_tag, "[{}-{}] memcpy request size {} is not equal to {}", t, port, n,
                           k_memcpy_package_size);
        }
        std::free(package);
        return 0;
    }
    package->hd.type = pkg::PKG_TYPE_MEMCPY;
    // The checked package now starts the copy from the host's side, just as if the host had begun
    // it.
    const std::uint64_t result = send(package, sizeof(*package), SEND_MODE_FRAMED, timeout);
    if (result == 0) {
        std::free(package);
        return 0;
    }
    *out = package;
    return result;
}

// Collects the reason for a refusal, with null meaning accepted, and logs it after the lock is
// released. An accepted request leaves its entry in place, so one registration can serve a copy in
// parts: for a registered 0x1000 bytes, a request for 0x800 bytes at offset 0x800 on both ends
// passes.
bool pcie::copy_is_expected(const pkg::memcpy_package& request) {
    const std::int32_t t = target.load();
    const char* refusal = nullptr;
    if (t <= 0) {
        refusal = "not served in the card's role";
    } else if (request.hd.device != static_cast<std::uint32_t>(t)) {
        refusal = "other device";
    } else {
        std::lock_guard<std::mutex> guard(expected_lock);
        auto it = expected.find(copy_key::of(request.hd));
        if (it == expected.end()) {
            refusal = "no such copy is waiting";
        } else {
            const pkg::memcpy_package& e = it->second;
            // The direction comes before the ranges because host_address and card_address choose
            // their fields by dir.
            if (request.dir != e.dir) {
                refusal = "other direction";
            } else if (!within(host_address(request), request.size, host_address(e), e.size) ||
                       !within(card_address(request), request.size, card_address(e), e.size)) {
                refusal = "outside the waiting copy";
            }
        }
    }
    if (!refusal) {
        return true;
    }
    TIRM_LOG_ERROR(k_tag,
                   "[{}] refuse memcpy request ({}): seq_num={}, device={}, context={}, stream={}, "
                   "dir={}, size={}",
                   t, refusal, unpacked(request.hd.seq_num), unpacked(request.hd.device),
                   unpacked(request.hd.context), unpacked(request.hd.stream),
                   static_cast<int>(request.dir), unpacked(request.size));
    return false;
}

bool pcie::expect_copy(const pkg::memcpy_package& copy) {
    // The bound takes every dir up to this value as valid, so it has to move if a direction with a
    // higher value is added.
    if (copy.dir > pkg::MEMCPY_HOST_PHY_TO_DEVICE || copy.size == 0) {
        TIRM_LOG_ERROR(k_tag, "invalid expected copy: dir={}, size={}", static_cast<int>(copy.dir),
                       unpacked(copy.size));
        return false;
    }
    std::lock_guard<std::mutex> guard(expected_lock);
    expected[copy_key::of(copy.hd)] = copy;
    return true;
}

bool pcie::forget_copy(const pkg::head& hd) {
    std::lock_guard<std::mutex> guard(expected_lock);
    return expected.erase(copy_key::of(hd)) != 0;
}

// Records the result before notifying, so a copy that ends before its wait begins is not lost: the
// later wait finds done set and returns at once. The entry stays in the map for the waiting thread
// to remove.
void pcie::wake_waiter(const pkg::head& hd, std::int64_t result) {
    TIRM_LOG_DEBUG(k_tag,
                   "recv end pkg->hd: type={:#x}, seq_num={}, device={}, context={}, stream={}, "
                   "command={}",
                   unpacked(hd.type), unpacked(hd.seq_num), unpacked(hd.device),
                   unpacked(hd.context), unpacked(hd.stream), unpacked(hd.command));
    std::lock_guard<std::mutex> guard(waiters_lock);
    auto it = waiters.find(copy_key::of(hd));
    // A copy that nobody registered, or whose wait has timed out, is ignored.
    if (it != waiters.end()) {
        it->second->done = true;
        it->second->result = result;
        it->second->cv.notify_one();
    }
}

// Register before asking the host for the copy, then wait. A completion that finds no waiter is
// dropped, and a wait without a registration returns false at once.
bool pcie::memcpy_async(const pkg::head* pkg, std::int32_t op, std::int32_t timeout) {
    if (!pkg) {
        TIRM_LOG_ERROR(k_tag, "[{}] memcpy_async nil parameter", op);
        return false;
    }
    TIRM_LOG_INFO(k_tag,
                  "[{}] memcpy_async pkg->hd: type={:#x}, seq_num={}, device={}, context={}, "
                  "stream={}, command={}",
                  op, unpacked(pkg->type), unpacked(pkg->seq_num), unpacked(pkg->device),
                  unpacked(pkg->context), unpacked(pkg->stream), unpacked(pkg->command));
    const copy_key key = copy_key::of(*pkg);
    std::unique_lock<std::mutex> guard(waiters_lock);
    if (op == MEMCPY_ASYNC_REGISTER) {
        // Registering a key again resets the existing waiter object instead of replacing it, so a
        // thread that already waits on it keeps waiting for the new result.
        std::shared_ptr<memcpy_waiter>& waiter = waiters[key];
        if (!waiter) {
            waiter = std::make_shared<memcpy_waiter>();
        }
        waiter->done = false;
        waiter->result = 0;
        return true;
    }
    if (op != MEMCPY_ASYNC_WAIT) {
        return false;
    }
    auto it = waiters.find(key);
    if (it == waiters.end()) {
        return false;
    }
    // Held while waiting: another thread may remove the map entry meanwhile.
    const std::shared_ptr<memcpy_waiter> waiter = it->second;
    // A closed instance completes no copy (closing also marks every waiter
    // done), so a wait on it ends at once. A wait that times out removes its
    // waiter: waiters are keyed by the header's values and held by shared
    // pointers, so a copy that completes later finds no waiter and touches no
    // state of the caller.
    auto is_done = [this, &waiter] { return waiter->done || closed.load(); };
    // A negative time-out waits without limit. Both waits release waiters_lock meanwhile, which
    // wake_waiter and set_closed need in order to finish the waiter.
    if (timeout < 0) {
        waiter->cv.wait(guard, is_done);
    } else {
        waiter->cv.wait_for(guard, std::chrono::milliseconds(timeout), is_done);
    }
    // A time-out leaves done false and a close sets the result to 0, so both give false.
    const bool ok =
        waiter->done && waiter->result == static_cast<std::int64_t>(k_memcpy_package_size);
    // The map may have changed during the wait, so the old iterator is not reused, and a newer
    // waiter registered under the same key is left alone.
    auto current = waiters.find(key);
    if (current != waiters.end() && current->second == waiter) {
        waiters.erase(current);
    }
    return ok;
}

}  // namespace tirm::comm
