/*
 * Builds the text of up to four logs from a snapshot of the card's state and returns them as a
 * gzip-compressed tar held in memory; no log file is read. pack_logs formats the selected texts
 * into entries, make_tar lays them out as ustar blocks, and gzip compresses the result in a single
 * call. Each step hands a complete string to the next. An empty string from gzip is the failure
 * signal, which pack_logs turns into an empty log_archive.
 */
#include "services/log_archive.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <zlib.h>

#include "tirm/log.h"

namespace tirm::sim::card_detail {
namespace {

// One file of an archive.
struct archive_entry {
    std::string path;
    std::string content;
};

constexpr const char* k_tag = "card";
constexpr std::size_t k_block = 512;

// ------------------------------------------------------------------ tar

// A number in octal, zero-padded to width - 1 digits and ended by NUL.
void put_octal(char* field, std::size_t width, std::uint64_t value) {
    // The width counts the NUL: width 8 and value 0644 give "0000644". A value with more digits
    // than that would lose its last ones, so the 12-byte size field holds at most 11 octal digits,
    // just under 8 GiB.
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
}

void put_text(char* field, std::size_t width, const std::string& text) {
    // Writes no terminator: a shorter text relies on the field being zeroed beforehand, and a
    // longer one is cut at width without notice.
    std::memcpy(field, text.data(), std::min(text.size(), width));
}

// The ustar header of one regular file.
std::array<char, k_block> tar_header(const archive_entry& entry, std::uint32_t mtime) {
    std::array<char, k_block> h{};
    put_text(&h[0], 100, entry.path);
    put_octal(&h[100], 8, 0644);
    put_octal(&h[108], 8, 0);
    put_octal(&h[116], 8, 0);
    put_octal(&h[124], 12, entry.content.size());
    put_octal(&h[136], 12, mtime);
    // The checksum counts its own field as eight spaces, so they must be in place before the sum,
    // and every other field must be filled by then.
    std::memset(&h[148], ' ', 8);
    h[156] = '0';
    std::memcpy(&h[257], "ustar", 6);
    std::memcpy(&h[263], "00", 2);
    put_text(&h[265], 32, "root");
    put_text(&h[297], 32, "root");
    unsigned sum = 0;
    for (char c : h) {
        // The cast keeps bytes above 127 from being added as negative numbers where char is
        // signed.
        sum += static_cast<unsigned char>(c);
    }
    // Six digits are enough: 512 bytes of 255 sum to 130560, octal 377000. The NUL lands in h[154]
    // and the space goes after it.
    std::snprintf(&h[148], 7, "%06o", sum);
    h[155] = ' ';
    return h;
}

// Regular files of mode 0644, each padded to whole blocks, and the two empty
// blocks that end an archive.
std::string make_tar(const std::vector<archive_entry>& entries, std::uint32_t mtime) {
    std::string tar;
    for (const archive_entry& entry : entries) {
        const std::array<char, k_block> h = tar_header(entry, mtime);
        tar.append(h.data(), h.size());
        tar += entry.content;
        // 600 bytes of content get 424 bytes of padding. The outer remainder keeps empty content,
        // or an exact multiple of 512, from gaining a needless block.
        tar.append((k_block - entry.content.size() % k_block) % k_block, '\0');
    }
    tar.append(2 * k_block, '\0');
    return tar;
}

// ------------------------------------------------------------------ gzip

// One gzip member of the data (zlib's deflate with a gzip header: windowBits
// 15 + 16), stamped with mtime; empty when zlib fails, with a log line.
std::string gzip(const std::string& data, std::uint32_t mtime) {
    z_stream z{};
    constexpr int k_gzip_window = 15 + 16;
    constexpr int k_memory_level = 8;
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, k_gzip_window, k_memory_level,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        TIRM_LOG_ERROR(k_tag, "the log archive cannot be compressed: {}",
                       z.msg ? z.msg : "no memory");
        return {};
    }
    gz_header header{};
    header.time = mtime;
    header.os = 3;  // made on a Unix system
    // zlib keeps the pointer and reads the header during deflate, so the header has to live until
    // then. The call must come after deflateInit2 and before deflate.
    deflateSetHeader(&z, &header);
    // The bound is asked for once the header is set, and gives room for one Z_FINISH call to write
    // the whole stream.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Other results, Z_OK included, mean that the stream has no proper end, so the partial output
    // is dropped.
    if (result != Z_STREAM_END) {
        TIRM_LOG_ERROR(k_tag, "the log archive cannot be compressed: deflate returned {}", result);
        return {};
    }
    return out;
}

// ------------------------------------------------------------------ logs

std::string stamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    // The time is UTC, and gmtime_r fills a local struct instead of one shared between threads.
    gmtime_r(&now, &parts);
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::string daemon_log(std::uint32_t card, const card::state& s, const std::string& at) {
    return fmt::format(
        "[{}] tirm daemon on card {}: {} host sessions, {} answers sent\n"
        "[{}] contexts {}, streams {}, events {}\n"
        "[{}] cmm {} of {} bytes in use in {} allocations\n",
        at, card, s.sessions, s.answers, at, s.contexts, s.streams, s.events, at, s.memory_in_use,
        s.memory_size, s.allocations);
}

std::string worker_log(std::uint32_t card, const std::string& at) {
    return fmt::format("[{}] worker manager on card {} running\n", at, card);
}

std::string system_log(std::uint32_t card, const card::state& s, const std::string& at) {
    return fmt::format("{} card{} tirm_daemon: link {}\n", at, card,
                       s.connected ? "connected to host" : "waiting for host");
}

std::string kernel_log(std::uint32_t card, const card::state& s) {
    // The shift turns bytes into whole MiB: 8589934592 bytes print as 8192. The bracketed times
    // are fixed text, so no stamp is passed in.
    return fmt::format(
        "[    0.000000] Booting card {}\n"
        "[    0.000000] cmm: {} MiB reserved\n"
        "[    1.000000] tm_pcie: endpoint ready, 4 message ports\n",
        card, s.memory_size >> 20);
}

}  // namespace

log_archive pack_logs(std::uint32_t card, std::uint32_t type, const card::state& state) {
    // Read once, so that the stamped lines of one dump carry the same time.
    const std::string at = stamp();
    std::vector<archive_entry> entries;
    // The bits are independent: type 0x21 packs the daemon and kernel logs, and bits without a log
    // are ignored.
    if (type & k_log_daemon) {
        entries.push_back({"var/log/tirm_daemon.log", daemon_log(card, state, at)});
    }
    if (type & k_log_worker) {
        entries.push_back({"var/log/tirm_worker.log", worker_log(card, at)});
    }
    if (type & k_log_system) {
        entries.push_back({"var/log/syslog", system_log(card, state, at)});
    }
    if (type & k_log_kernel) {
        entries.push_back({"var/log/kern.log", kernel_log(card, state)});
    }
    // Needed because a tar of no entries still has its 1024 closing bytes and would compress to a
    // non-empty archive.
    if (entries.empty()) {
        return {};
    }
    const auto mtime = static_cast<std::uint32_t>(
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    std::string content = gzip(make_tar(entries, mtime), mtime);
    // A successful gzip stream has at least its header and trailer, so empty can only mean
    // failure.
    if (content.empty()) {
        return {};
    }
    return {k_log_archive_name, std::move(content)};
}

}  // namespace tirm::sim::card_detail
