#include "config.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tirm/os/process.h"
#include "tirm/process_static.h"
#include "tirm_rt.h"

namespace tirm::rt {

namespace {

// A configuration is a few hundred bytes; anything far larger is not one.
constexpr std::size_t k_max_file_size = 0x100000;
constexpr std::uint64_t k_max_u32 = 0xFFFFFFFFull;

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string default_log_path() {
    const std::string folder = tirm::os::program_folder();
    return (folder == "/" ? std::string() : folder) + "/log/tirm_logs.txt";
}

// Reads a whole regular file. Anything else (a directory, a pipe or device that
// could block or never end) and files that are empty or too large fail.
bool read_file(const char* path, std::string& text) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::uint64_t>(info.st_size) <= k_max_file_size;
    char chunk[4096];
    while (ok) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n == 0) {
            break;
        }
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        text.append(chunk, static_cast<std::size_t>(n));
        ok = text.size() <= k_max_file_size;
    }
    ::close(fd);
    return ok && !text.empty();
}

// Text whose first non-blank character opens an object or an array is the JSON
// itself; anything else names a file.
bool read_source(const char* source, std::string& text) {
    const char* first = source;
    while (is_space(*first)) {
        ++first;
    }
    if (*first == '{' || *first == '[') {
        text = source;
        return true;
    }
    std::fputs("json file\n", stdout);
    return read_file(source, text);
}

// A string of digits: hexadecimal when it starts with "0x" or "0X" (3 characters
// at least) or holds a hexadecimal letter anywhere, decimal otherwise. Leading
// blanks and a '+' are accepted and reading stops at the first character that is
// not a digit. No digit where the number starts, a '-' (a negative size would
// wrap to a huge one) or a value beyond 32 bits fails.
bool parse_size_text(const char* text, std::uint64_t& value) {
    const std::size_t length = std::strlen(text);
    const bool prefixed = length >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const bool hex = prefixed || std::any_of(text, text + length, [](char c) {
                         const auto u = static_cast<unsigned char>(c);
                         return std::isxdigit(u) && !std::isdigit(u);
                     });
    const char* digits = text;
    while (is_space(*digits)) {
        ++digits;
    }
    if (*digits == '+') {
        ++digits;
    }
    const auto first = static_cast<unsigned char>(*digits);
    if (!(hex ? std::isxdigit(first) : std::isdigit(first))) {
        return false;
    }
    errno = 0;
    const unsigned long long read = std::strtoull(digits, nullptr, hex ? 16 : 10);
    if (errno == ERANGE || read > k_max_u32) {
        return false;
    }
    value = read;
    return true;
}

// The "dma buf size" rule. False fails the load; a value below the minimum, a
// number of 0 or less and an item of another type leave the size as it is.
bool read_dma_buf_size(const cJSON* item, std::uint32_t& size) {
    std::uint64_t value = 0;
    if (cJSON_IsNumber(item)) {
        // The exact double, not the int copy, which saturates above 0x7FFFFFFF.
        const double number = item->valuedouble;
        if (!(number < static_cast<double>(k_max_u32) + 1.0)) {
            return false;
        }
        value = number < 1.0 ? 0 : static_cast<std::uint64_t>(number);
    } else if (cJSON_IsString(item) && item->valuestring != nullptr) {
        if (!parse_size_text(item->valuestring, value)) {
            return false;
        }
    }
    if (value >= config::k_min_dma_buf_size) {
        size = static_cast<std::uint32_t>(value);
    }
    return true;
}

// Keys are found without regard to case; keys of another type are skipped.
const cJSON* member(const cJSON* object, const char* key, cJSON_bool (*is_type)(const cJSON*)) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    return is_type(item) ? item : nullptr;
}

}  // namespace

config::config() : log_paths_{default_log_path()}, log_path_(log_paths_.front().c_str()) {}

config& config::instance() {
    // A child of a fork keeps its parent's settings.
    static process_static<config> instance(&process_static<config>::keep_inherited);
    return *instance;
}

// Built while the library loads, before any call and before the managers that
// read it on their way down at exit.
[[maybe_unused]] static config& g_built_at_load = config::instance();

// A fork waits for a load under way to end, so that the child finds the
// settings whole and their lock free. Registered once, as the library loads.
[[maybe_unused]] static const int g_fork_handlers = ::pthread_atfork(
    [] { config::instance().before_fork(); }, [] { config::instance().after_fork(); },
    [] { config::instance().after_fork(); });

std::uint32_t config::load(const char* source) {
    if (source == nullptr) {
        return TIRM_SUCC;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (loaded_) {
        return TIRM_SUCC;
    }
    std::string text;
    if (!read_source(source, text)) {
        return k_status_load_failed;
    }
    const std::unique_ptr<cJSON, void (*)(cJSON*)> root(
        cJSON_ParseWithLength(text.data(), text.size()), cJSON_Delete);
    if (!root) {
        return k_status_load_failed;
    }

    settings values{get_log_path(), get_log_level(0), get_log_level(1), get_dma_buf_size()};
    if (const cJSON* log = member(root.get(), "log", cJSON_IsObject)) {
        if (const cJSON* host = member(log, "host", cJSON_IsObject)) {
            if (const cJSON* path = member(host, "path", cJSON_IsString)) {
                values.log_path = path->valuestring;
            }
            if (const cJSON* level = member(host, "level", cJSON_IsNumber)) {
                values.host_log_level = level->valueint;
            }
        }
        if (const cJSON* device = member(log, "device", cJSON_IsObject)) {
            if (const cJSON* level = member(device, "level", cJSON_IsNumber)) {
                values.device_log_level = level->valueint;
            }
        }
    }
    // An unreadable size fails the load, but the "log" values read before it
    // stay applied; the size keeps its old value.
    const bool size_read =
        read_dma_buf_size(cJSON_GetObjectItem(root.get(), "dma buf size"), values.dma_buf_size);
    apply(values);
    if (!size_read) {
        return k_status_load_failed;
    }
    loaded_ = true;
    return TIRM_SUCC;
}

void config::apply(const settings& values) {
    if (values.log_path != get_log_path()) {
        auto known = std::find(log_paths_.begin(), log_paths_.end(), values.log_path);
        if (known == log_paths_.end()) {
            known = log_paths_.insert(log_paths_.end(), values.log_path);
        }
        log_path_ = known->c_str();
    }
    host_log_level_ = values.host_log_level;
    device_log_level_ = values.device_log_level;
    dma_buf_size_ = values.dma_buf_size;
}

void config::unload() {
    std::lock_guard<std::mutex> guard(lock_);
    loaded_ = false;
}

std::int32_t config::get_log_level(std::int32_t selector) const {
    return selector == 0 ? host_log_level_.load() : device_log_level_.load();
}

const char* config::get_log_path() const {
    return log_path_;
}

std::uint32_t config::get_dma_buf_size() const {
    return dma_buf_size_;
}

}  // namespace tirm::rt

tirmrtStatus tirmrtConfigLoad(const char* config) {
    return tirm::rt::config::instance().load(config);
}

tirmrtStatus tirmrtConfigUnLoad(void) {
    tirm::rt::config::instance().unload();
    return TIRM_SUCC;
}

int32_t tirmrtConfigGetLogLevel(int32_t selector) {
    return tirm::rt::config::instance().get_log_level(selector);
}

const char* tirmrtConfigGetLogPath(void) {
    return tirm::rt::config::instance().get_log_path();
}

uint32_t tirmrtConfigGetDmaBufSize(void) {
    return tirm::rt::config::instance().get_dma_buf_size();
}
