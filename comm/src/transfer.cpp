// Framed send and receive, DMA transfers and the block-list messages.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pcie.h"
#include "tirm/bulk_copy.h"
#include "tirm/log.h"

namespace tirm::comm {
namespace {

// Index of the first entry with a zero address or size, or -1.
int invalid_entry(const sg_msg& msg) {
    for (std::uint32_t i = 0; i < msg.count; ++i) {
        if (msg.entries[i].phy == 0 || msg.entries[i].size == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::uint64_t entries_total(const sg_msg& msg) {
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < msg.count; ++i) {
        total += msg.entries[i].size;
    }
    return total;
}

// The physical address of the byte at offset in the buffer's blocks.
std::uint64_t phy_at(const dma_sglist& own, std::uint64_t offset) {
    for (std::uint32_t i = 0; i < own.count; ++i) {
        if (offset < own.blks[i].size) {
            return own.blks[i].phy + offset;
        }
        offset -= own.blks[i].size;
    }
    return 0;
}

// The list entries of [offset, offset + len) of the buffer's blocks.
void list_range(const dma_sglist& own, std::uint64_t offset, std::uint64_t len, sg_msg& list) {
    for (std::uint32_t i = 0; i < own.count && len > 0; ++i) {
        const std::uint64_t size = own.blks[i].size;
        if (offset >= size) {
            offset -= size;
            continue;
        }
        const auto n = static_cast<std::uint32_t>(std::min(size - offset, len));
        list.entries[list.count++] = sg_entry{own.blks[i].phy + offset, n};
        len -= n;
        offset = 0;
    }
}

const char* list_kind(std::uint8_t type) {
    return type == DMA_SGLIST_INFO ? "sg" : "dma linked list";
}

// Copies len bytes of the block from offset on; the range lies within it.
void copy_from_runs(const byte_runs& block, void* to, std::uint64_t offset, std::uint64_t len) {
    auto* cursor = static_cast<std::uint8_t*>(to);
    if (offset < block.front_size) {
        const std::uint64_t n = std::min(len, block.front_size - offset);
        copy_in_pieces(cursor, static_cast<const std::uint8_t*>(block.front) + offset, n);
        cursor += n;
        len -= n;
        offset = block.front_size;
    }
    if (len > 0) {
        copy_in_pieces(cursor,
                       static_cast<const std::uint8_t*>(block.back) + (offset - block.front_size),
                       len);
    }
}

}  // namespace

std::uint64_t pcie::send(const void* data, std::uint64_t size, std::int64_t mode,
                         std::int32_t timeout) {
    return send_block({data, size, nullptr, 0}, mode, timeout);
}

std::uint64_t pcie::send_runs(const byte_runs& block, std::int64_t mode, std::int32_t timeout) {
    if (block.back_size != 0 &&
        (!block.front || !block.back || block.back_size > UINT64_MAX - block.front_size)) {
        TIRM_LOG_ERROR(k_tag, "[{}-{}] send of {} + {} bytes is invalid", target.load(), port(0),
                       block.front_size, block.back_size);
        return 0;
    }
    return send_block(block, mode, timeout);
}

std::uint64_t pcie::send_block(const byte_runs& block, std::int64_t mode, std::int32_t timeout) {
    // Only the DMA path copies from the runs as they lie; every other path
    // sends from one buffer, so a block in two runs is joined for it.
    std::vector<std::uint8_t> joined;
    const auto whole = [&]() -> const void* {
        if (block.back_size == 0) {
            return block.front;
        }
        joined.resize(block.size());
        copy_from_runs(block, joined.data(), 0, joined.size());
        return joined.data();
    };
    const std::uint64_t size = block.size();
    if (mode == SEND_MODE_MESSAGE) {
        return send_msg(port(2), whole(), size);
    }
    std::lock_guard<std::mutex> guard(send_lock);
    const std::uint32_t p = port(0);
    const bool raw = mode == RAWDATA;
    // TRANSFER_REQUEST carries 32 bits of the size; an empty block has no exchange.
    if (!block.front || size == 0 || size > UINT32_MAX || (!raw && size < 4)) {
        TIRM_LOG_ERROR(k_tag, "[{}-{}] send size: {} is invalid", target.load(), p, size);
        return 0;
    }
    std::uint32_t command = k_rawdata_command;
    if (!raw) {
        copy_from_runs(block, &command, 0, sizeof(command));
    }
    if (!send_msg(p, control_msg(TRANSFER_REQUEST, command, static_cast<std::uint32_t>(size)))) {
        TIRM_LOG_ERROR(k_tag, "[{}-{}] send transfer size msg fail, size: {}", target.load(), p,
                       size);
        return 0;
    }
    if (command == pkg::PKG_TYPE_MEMCPY_REQUEST && !user_data) {
        return send_msg(p, whole(), size);
    }
    auto it = send_handlers.find(command);
    if (it != send_handlers.end()) {
        const std::int64_t sent = it->second->send(whole(), size, timeout);
        return sent > 0 ? static_cast<std::uint64_t>(sent) : 0;
    }
    if (size < k_dma_threshold) {
        return send_msg(p, whole(), size);
    }
    return send_chunks(p, &block, size, *dma_buffers[0], timeout);
}

std::uint64_t pcie::recv(void** out, std::int64_t mode, std::int32_t timeout) {
    if (mode == SEND_MODE_MESSAGE) {
        if (!out) {
            TIRM_LOG_ERROR(k_tag, "[{}-{}] nil parameter", target.load(), port(3));
            return 0;
        }
        void* buffer = std::malloc(k_message_buffer);
        if (!buffer) {
            TIRM_LOG_ERROR(k_tag, "[{}-{}] allocate recv msg buffer fail", target.load(), port(3));
            return 0;
        }
        const std::uint64_t n = recv_msg(port(3), buffer, k_message_buffer, timeout);
        if (n == 0) {
            std::free(buffer);
            return 0;
        }
        *out = buffer;
        return n;
    }
    std::lock_guard<std::mutex> guard(recv_lock);
    const std::uint32_t p = port(1);
    if (!out) {
        TIRM_LOG_ERROR(k_tag, "[{}-{}] nil parameter", target.load(), p);
        return 0;
    }
    control_msg request;
    const bool got = recv_transfer_request_msg(p, request, timeout);
    if (!got || request.size == 0) {
        if (!closed) {
            TIRM_LOG_ERROR(k_tag, "[{}-{}] recv transfer size msg fail, type: {:#x}, size: {}",
                           target.load(), p, got ? request.command : 0, got ? request.size : 0);
        }
        return 0;
    }
    const std::uint32_t command = request.command;
    const std::uint32_t size = request.size;
    if (command == pkg::PKG_TYPE_MEMCPY_REQUEST && !user_data) {
        return serve_copy_request(p, size, out, timeout);
    }
    auto it = recv_handlers.find(command);
    if (it != recv_handlers.end()) {
        const std::int64_t received = it->second->recv(out, timeout);
        if (received <= 0) {
            return 0;
        }
        wake_waiter(*static_cast<const pkg::head*>(*out), received);
        return static_cast<std::uint64_t>(received);
    }
    if (size > k_max_recv_size) {
        TIRM_LOG_ERROR(k_tag, "[{}-{}] recv size {} exceeds the limit {}", target.load(), p, size,
                       k_max_recv_size);
        return 0;
    }
    void* buffer = nullptr;
    std::uint64_t room = 0;
    const auto room_for = [&](std::uint64_t needed) -> std::uint8_t* {
        if (!make_recv_room(&buffer, &room, needed, size)) {
            TIRM_LOG_ERROR(k_tag, "[{}-{}] malloc (size: {}) fail", target.load(), p, needed);
            return nullptr;
        }
        return static_cast<std::uint8_t*>(buffer);
    };
    std::uint64_t n = 0;
    if (size < k_dma_threshold) {
        n = room_for(size) ? recv_msg(p, buffer, size, timeout) : 0;
    } else {
        n = recv_chunks(p, true, room_for, size, *dma_buffers[1], timeout);
    }
    if (n == 0 || (size >= k_dma_threshold && n != size)) {
        free_buffer(buffer);
        return 0;
    }
    *out = buffer;
    return n;
}

bool pcie::run_dma_task(std::uint32_t port, const TM_PCIe_DmaDesc* desc, std::uint32_t count,
                        std::uint32_t dir, std::uint64_t len, std::uint8_t failure_reply,
                        const char* function) {
    const int ret = TM_PCIe_CreatDmaLlpTask(dma_handle, desc, count, dir);
    if (ret >= 0) {
        return true;
    }
    log::line(spdlog::level::err, k_tag, function, __LINE__,
              "[{}-{}] create dma task (size {}) fail, ret = {:#x}", target.load(), port, len, ret);
    send_msg(port, control_msg(failure_reply, 0));
    return false;
}

std::uint64_t pcie::send_data_by_dma(std::uint32_t port, const void* data, std::uint64_t size,
                                     const dma_sglist& own, std::int32_t timeout) {
    if (!data) {
        return send_chunks(port, nullptr, size, own, timeout);
    }
    const byte_runs block{data, size, nullptr, 0};
    return send_chunks(port, &block, size, own, timeout);
}

std::uint64_t pcie::send_chunks(std::uint32_t port, const byte_runs* data, std::uint64_t size,
                                const dma_sglist& own, std::int32_t timeout) {
    const std::int32_t t = target.load();
    const bool host = t > 0;
    if (size == 0 || own.count == 0 || own.count > k_max_dma_blocks || own.size == 0) {
        TIRM_LOG_ERROR(k_tag, "[{}-{}] dma transfer of size {} has no usable buffer", t, port,
                       size);
        return 0;
    }
    if (host && !data && own.count >= 2) {
        TIRM_LOG_ERROR(k_tag, "[{}-{}] Copy from host sg phy memory to device is unsupported", t,
                       port);
        return 0;
    }
    // The host sends from its buffer in two halves: while the card's DMA reads
    // one half, the host fills the other with the next chunk. A half is free
    // again once the card has answered the chunk it held, which comes before
    // the list of the chunk after.
    const bool alternate = host && data;
    const std::uint64_t slot = alternate ? own.size / 2 : own.size;
    const auto slot_offset = [&](std::uint64_t index) { return alternate ? index % 2 * slot : 0; };
    const auto fill = [&](std::uint64_t index, std::uint64_t from, std::uint64_t len) {
        copy_from_runs(*data, static_cast<std::uint8_t*>(own.blks[0].vir) + slot_offset(index),
                       from, len);
    };
    // Bytes from the data cursor on that the own buffer already holds. The
    // card's DMA runs inside this call, so between two of its DMA tasks the
    // card's own buffer is free: the card fills it with the first chunk while
    // the peer prepares its list, and with each next chunk while the peer takes
    // the last one. The card's DMA reads the host's buffer until the card's
    // next answer, so the host fills it ahead only when the last exchange
    // through it was completed, and else after the card's list.
    const bool through_send_buffer = &own == dma_buffers[0].get();
    const bool fill_ahead = data && (!host || (through_send_buffer && send_buffer_settled));
    if (through_send_buffer) {
        send_buffer_settled = false;
    }
    std::uint64_t staged = 0;
    if (fill_ahead) {
        staged = std::min(slot, size);
        fill(0, 0, staged);
    }
    sg_msg peer;
    if (!recv_dma_sglist_mem_msg(port, peer, timeout)) {
        return 0;
    }
    // The peer's entries are checked non-zero; their sum is taken in 64 bits.
    const std::uint64_t chunk = std::min(entries_total(peer), slot);
    std::uint64_t phy_cursor = own.blks[0].phy;
    std::uint64_t count = 0;
    for (std::uint64_t index = 0; count < size; ++index) {
        const auto len = static_cast<std::uint32_t>(std::min(chunk, size - count));
        const std::uint64_t next = std::min(chunk, size - count - len);
        const std::uint64_t at = slot_offset(index);
        auto* vir = static_cast<std::uint8_t*>(own.blks[0].vir) + at;
        if (data) {
            if (staged < len) {
                fill(index, count, len);
            }
            staged = 0;
            if (own.cached && !own.flush(phy_at(own, at), vir, len)) {
                return 0;
            }
        }
        if (host) {
            sg_msg list;
            list.type = DMA_LINKED_LIST;
            if (data) {
                list_range(own, at, len, list);
            } else {
                list.entries[list.count++] = sg_entry{phy_cursor, len};
            }
            if (!send_dma_linked_list_msg(port, list)) {
                TIRM_LOG_ERROR(k_tag, "[{}-{}] send dma linked list msg fail", t, port);
                return 0;
            }
        } else {
            TM_PCIe_DmaDesc desc[k_max_sg_entries];
            std::uint32_t n = 0;
            std::uint64_t src = data ? own.blks[0].phy : phy_cursor;
            std::uint64_t left = len;
            for (std::uint32_t i = 0; i < peer.count && left > 0; ++i) {
                const auto l =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(peer.entries[i].size, left));
                desc[n++] = TM_PCIe_DmaDesc{src, peer.entries[i].phy, l, 0};
                src += l;
                left -= l;
            }
            if (!run_dma_task(port, desc, n, TM_PCIE_DMA_CARD_TO_HOST, len, DMA_TASK_DONE,
                              __func__)) {
                return 0;
            }
            if (!send_msg(port, control_msg(DMA_TASK_DONE, len))) {
                TIRM_LOG_ERROR(k_tag, "[{}-{}] send dma task done msg fail, size: {}", t, port,
                               len);
                return 0;
            }
        }
        // The next chunk goes into the buffer while the peer takes this one:
        // the host's other half, or the card's own buffer its DMA is done with.
        if (data && next > 0) {
            fill(index + 1, count + len, next);
            staged = next;
        }
        control_msg done;
        const bool got = recv_dma_read_done_msg(port, done, timeout);
        if (!got || done.len != len) {
            TIRM_LOG_ERROR(k_tag, "[{}-{}] recv dma size {} is not equal to {}", t, port,
                           got ? done.len : 0, len);
            return 0;
        }
        if (!data) {
            phy_cursor += len;
        }
        count += len;
    }
    if (through_send_buffer) {
        send_buffer_settled = true;
    }
    return count;
}

std::uint64_t pcie::recv_data_by_dma(std::uint32_t port, void* buffer, std::uint64_t size,
                                     const dma_sglist& own, std::int32_t timeout) {
    return recv_chunks(
        port, buffer != nullptr,
        [buffer](std::uint64_t) { return static_cast<std::uint8_t*>(buffer); }, size, own, timeout);
}

std::uint64_t pcie::recv_chunks(std::uint32_t port, bool into_memory,
                                const std::function<std::uint8_t*(std::uint64_t)>& room_for,
                                std::uint64_t size, const dma_sglist& own, std::int32_t timeout) {
    const std::int32_t t = target.load();
    const bool host = t > 0;
    if (size == 0 || own.count == 0 || own.count > k_max_dma_blocks || own.size == 0) {
        TIRM_LOG_ERROR(k_tag, "[{}-{}] dma transfer of size {} has no usable buffer", t, port,
                       size);
        return 0;
    }
    sg_msg info;
    info.type = DMA_SGLIST_INFO;
    info.count = static_cast<std::uint8_t>(own.count);
    for (std::uint32_t i = 0; i < own.count; ++i) {
        info.entries[i] = sg_entry{own.blks[i].phy, own.blks[i].size};
    }
    // Once the list is out, the card may move data into it until the last chunk.
    const bool through_send_buffer = &own == dma_buffers[0].get();
    if (through_send_buffer) {
        send_buffer_settled = false;
    }
    if (!send_dma_sglist_mem_msg(port, info)) {
        return 0;
    }
    std::uint8_t* memory = nullptr;
    std::uint64_t phy_cursor = own.blks[0].phy;
    std::uint64_t count = 0;
    for (;;) {
        sg_msg list;
        std::uint64_t len = 0;
        if (host) {
            control_msg done;
            const bool got = recv_dma_task_done_msg(port, done, timeout);
            if (!got || done.len == 0) {
                TIRM_LOG_ERROR(k_tag, "[{}-{}] recv dma task done msg fail, size: {}", t, port,
                               got ? done.len : 0);
                return 0;
            }
            len = done.len;
        } else {
            if (!recv_dma_linked_list_msg(port, list, timeout)) {
                return 0;
            }
            len = entries_total(list);
        }
        // The peer's chunk must fit both what is still expected and the own list.
        const std::uint64_t limit = std::min<std::uint64_t>(size - count, own.size);
        if (len > limit) {
            TIRM_LOG_ERROR(k_tag, "[{}-{}] recv dma size {} exceeds {}", t, port, len, limit);
            send_msg(port, control_msg(DMA_READ_DONE, 0));
            return 0;
        }
        if (!host) {
            TM_PCIe_DmaDesc desc[k_max_sg_entries];
            std::uint64_t dst = into_memory ? own.blks[0].phy : phy_cursor;
            for (std::uint32_t i = 0; i < list.count; ++i) {
                desc[i] = TM_PCIe_DmaDesc{list.entries[i].phy, dst, list.entries[i].size, 0};
                dst += list.entries[i].size;
            }
            if (!run_dma_task(port, desc, list.count, TM_PCIE_DMA_HOST_TO_CARD, len, DMA_READ_DONE,
                              __func__)) {
                return 0;
            }
        }
        const auto chunk = static_cast<std::uint32_t>(len);
        if (into_memory) {
            memory = room_for(count + chunk);
            if (!memory) {
                send_msg(port, control_msg(DMA_READ_DONE, 0));
                return 0;
            }
        }
        if (into_memory && own.cached && !own.invalidate(own.blks[0].phy, own.blks[0].vir, chunk)) {
            send_msg(port, control_msg(DMA_READ_DONE, 0));
            return 0;
        }
        // The host's buffer is the card's DMA target: the host takes the chunk
        // out before it lets the card move the next one. The last chunk too:
        // once the card has the answer it may report the copy done, and the
        // host's caller then reads (or frees) the destination. The card's
        // buffer is written only by its own DMA, which runs after this call has
        // read the next list, so the card answers first and copies while the
        // host fills its buffer with the next chunk.
        const bool copy_before_answer = into_memory && host;
        if (copy_before_answer) {
            copy_in_pieces(memory + count, own.blks[0].vir, chunk);
        }
        if (!send_msg(port, control_msg(DMA_READ_DONE, chunk))) {
            TIRM_LOG_ERROR(k_tag, "[{}-{}] send read done msg fail, size: {}", t, port, chunk);
            return 0;
        }
        if (into_memory && !copy_before_answer) {
            copy_in_pieces(memory + count, own.blks[0].vir, chunk);
        }
        if (!into_memory) {
            phy_cursor += chunk;
        }
        count += chunk;
        if (count >= size) {
            if (through_send_buffer) {
                send_buffer_settled = true;
            }
            return count;
        }
    }
}

bool pcie::send_list_msg(std::uint32_t port, const sg_msg& msg, const char* function) {
    const std::int32_t t = target.load();
    const char* kind = list_kind(msg.type);
    if (msg.count == 0 || msg.count > k_max_sg_entries) {
        log::line(spdlog::level::err, k_tag, function, __LINE__, "[{}-{}] {} blk cnt == 0", t, port,
                  kind);
        return false;
    }
    const int bad = invalid_entry(msg);
    if (bad >= 0) {
        log::line(spdlog::level::err, k_tag, function, __LINE__,
                  "[{}-{}] invalid {}[{}], {} {} size {}", t, port, kind, bad,
                  msg.type == DMA_SGLIST_INFO ? "phy" : "src phy", unpacked(msg.entries[bad].phy),
                  unpacked(msg.entries[bad].size));
        return false;
    }
    const std::uint64_t expected_size = sg_msg_size(msg.count);
    const std::uint64_t n = send_msg(port, &msg, expected_size);
    if (n != expected_size) {
        log::line(spdlog::level::err, k_tag, function, __LINE__,
                  "[{}-{}] send msg {} fail, sent size {} != {}", t, port, msg_type_name(msg.type),
                  n, expected_size);
        return false;
    }
    return true;
}

bool pcie::recv_list_msg(std::uint32_t port, sg_msg& msg, std::int32_t timeout,
                         std::uint8_t expected_type, const char* function) {
    msg = sg_msg{};
    const std::uint64_t n = recv_msg(port, &msg, sizeof(msg), timeout);
    const std::int32_t t = target.load();
    const char* name = msg_type_name(expected_type);
    const char* kind = list_kind(expected_type);
    if (n >= 2 && msg.type != expected_type) {
        if (!closed) {
            log::line(spdlog::level::err, k_tag, function, __LINE__,
                      "[{}-{}] recv msg {} is not {}", t, port, static_cast<int>(msg.type), name);
        }
        return false;
    }
    if (n >= 2 && msg.count == 0) {
        if (!closed) {
            log::line(spdlog::level::err, k_tag, function, __LINE__, "[{}-{}] recv {} blk cnt is 0",
                      t, port, kind);
        }
        return false;
    }
    if (n < 2 || msg.count > k_max_sg_entries || n != sg_msg_size(msg.count)) {
        if (!closed) {
            log::line(spdlog::level::err, k_tag, function, __LINE__,
                      "[{}-{}] recv msg {} fail, recv size {} != {}", t, port, name, n,
                      sg_msg_size(msg.count));
        }
        return false;
    }
    const int bad = invalid_entry(msg);
    if (bad >= 0) {
        log::line(spdlog::level::err, k_tag, function, __LINE__,
                  "[{}-{}] recv invalid {}[{}], phy {} size {}", t, port, kind, bad,
                  unpacked(msg.entries[bad].phy), unpacked(msg.entries[bad].size));
        return false;
    }
    return true;
}

bool pcie::send_dma_sglist_mem_msg(std::uint32_t port, const sg_msg& msg) {
    return send_list_msg(port, msg, __func__);
}
bool pcie::send_dma_linked_list_msg(std::uint32_t port, const sg_msg& msg) {
    return send_list_msg(port, msg, __func__);
}
bool pcie::recv_dma_sglist_mem_msg(std::uint32_t port, sg_msg& msg, std::int32_t timeout) {
    return recv_list_msg(port, msg, timeout, DMA_SGLIST_INFO, __func__);
}
bool pcie::recv_dma_linked_list_msg(std::uint32_t port, sg_msg& msg, std::int32_t timeout) {
    return recv_list_msg(port, msg, timeout, DMA_LINKED_LIST, __func__);
}

}  // namespace tirm::comm
