/*
 * Fetches a log archive from the card and writes it to a host folder. dump first secures the
 * folder, then finds the current context's stream, runs the exchange through invoke, and checks
 * the name the card returned before it opens a file. A failure at any step ends the dump with a
 * nonzero status, and success is reported only after the file was written and closed without
 * error.
 */
#include "log_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/admission.h"
#include "tirm/log.h"
#include "tirm/pkg/head.h"
#include "tirm/pkg/modules.h"
#include "tirm/rt/exchange.h"
#include "tirm/status.h"
#include "tirm_rt.h"

namespace tirm::rt {

namespace {

constexpr const char* k_tag = "log";

constexpr std::uint32_t k_status_failed = rt_status(PART_LOG, CAUSE_PART_SPECIFIC + 1);

constexpr std::int32_t k_no_timeout = -1;
constexpr std::int64_t k_send_message = 0;

// Makes the folder with its missing parents; an existing entry is used as it is.
bool make_folder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    // Anything that exists passes, even a plain file; opening the dump below it then fails and is
    // reported there.
    if (fs::exists(status)) {
        return true;
    }
    // Only a folder known to be absent is created. If its state cannot be determined, the error
    // from status() is logged instead.
    if (status.type() == fs::file_type::not_found) {
        fs::create_directories(folder, error);
        if (!error) {
            return true;
        }
    }
    TIRM_LOG_ERROR(k_tag, "create {} failed, {}", folder, error.message());
    return false;
}

// Writes every byte; false with errno set when the file takes fewer.
bool write_all(int fd, const std::string& content) {
    const char* next = content.data();
    std::size_t left = content.size();
    while (left != 0) {
        // A write may take only part: of 5000 bytes with 4096 taken, the next round writes the
        // remaining 904.
        const ssize_t written = ::write(fd, next, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool log::is_plain_name(const std::string& name) {
    // The explicit length 3 keeps the NUL in the search set. A NUL inside the name would otherwise
    // cut the path short at c_str().
    return name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::uint32_t log::invoke(tirmrtStream stream, const stream_env& env, std::int32_t timeout) {
    const pkg::head hd =
        make_head(env, pkg::make_type(pkg::KIND_RUNTIME, pkg::runtime::SYSTEM,
                                      static_cast<std::uint8_t>(request_.get_module())));
    const exchange_result sent =
        exchange(request_, &response_, stream, hd, {timeout, true, k_send_message});
    if (sent.at == exchange_stage::encode) {
        TIRM_LOG_ERROR(k_tag, "encode log fail");
    } else if (sent.at == exchange_stage::decode) {
        TIRM_LOG_ERROR(k_tag, "decode log fail");
    }
    return sent.status_or(k_status_failed, k_status_failed);
}

std::uint32_t log::dump(std::int32_t type, std::int32_t flag, const char* path) {
    // A null path means the working directory, while an empty one is refused. The folder is thus
    // never empty when back() is called on it below.
    const std::string folder = path == nullptr ? "./" : path;
    if (folder.empty()) {
        TIRM_LOG_ERROR(k_tag, "create {} failed, {}", folder, "empty path");
        return k_status_failed;
    }
    // Done before the card is asked, so an unusable folder costs no exchange.
    if (!make_folder(folder)) {
        return k_status_failed;
    }
    tirmrtStream stream = nullptr;
    stream_env env{};
    std::uint32_t ret = current_default_stream(stream, env);
    if (ret != TIRM_SUCC) {
        return ret;
    }
    request_.set_type(static_cast<std::uint32_t>(type));
    request_.set_flag(static_cast<std::uint32_t>(flag));
    ret = invoke(stream, env, k_no_timeout);
    if (ret != TIRM_SUCC) {
        return ret;
    }
    // The name comes from the card: it must name a file of the folder itself.
    const std::string& name = response_.get_name();
    if (!is_plain_name(name)) {
        TIRM_LOG_ERROR(k_tag, "card {} names its log file \"{}\", which leaves {}: refused",
                       env.device, name, folder);
        return k_status_failed;
    }
    std::string file = folder;
    if (file.back() != '/') {
        file += '/';
    }
    // The device id keeps dumps of several cards apart: device 3 and name "a.tar" give
    // "dev3_a.tar".
    file += "dev" + std::to_string(static_cast<std::int32_t>(env.device)) + "_" + name;
    // Never through a symbolic link that someone placed at the file's name.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Nothing was written: the caller must not take the dump as done.
        TIRM_LOG_ERROR(k_tag, "log dump failed: {}, type: {}, flag: {}", file, type, flag);
        return k_status_failed;
    }
    const bool written = write_all(fd, response_.get_content());
    // Saved before close, which may overwrite errno. The message below uses this value for a
    // failed write and the current errno for a failed close.
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        TIRM_LOG_ERROR(k_tag, "write {} failed, {}", file,
                       std::strerror(written ? errno : write_error));
        return k_status_failed;
    }
    TIRM_LOG_CRITICAL(k_tag, "log dump finished: {}", file);
    return TIRM_SUCC;
}

}  // namespace tirm::rt

tirmrtStatus tirmrtLog(int32_t type, int32_t flag, const char* path) {
    TIRM_RT_ADMIT_CALL();
    try {
        // A temporary service serves this one call, so concurrent dumps share no request or
        // response.
        return tirm::rt::log().dump(type, flag, path);
    } catch (const std::exception& e) {
        TIRM_LOG_ERROR(tirm::rt::k_tag, "log dump fail: {}", e.what());
    } catch (...) {
        TIRM_LOG_ERROR(tirm::rt::k_tag, "log dump fail");
    }
    return tirm::rt::k_status_failed;
}
