// Whole files between the host and a card, in one request of the user-worker
// service.

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tirm/log.h"
#include "tirm_rt/usrwork.h"
#include "usrwork.h"

namespace tirm::rt {

namespace {

// Moves one whole file from host to card or back, or copies or removes one on the card, as the
// policy selects. transfer_file checks its arguments, resolves the place of the call and fills a
// single request. Towards the card, read_source loads the host file before anything is sent;
// towards the host, write_destination stores the answer's bytes only after the exchange succeeded.
// A helper's nonzero status goes back to the caller unchanged.
constexpr const char* k_tag = "usrwork";
constexpr std::int32_t k_no_timeout = -1;
// One request carries the whole file; larger files are refused.
constexpr std::uint64_t k_max_file_size = 1ULL << 30;

// A file descriptor closed on every way out.
class file_guard {
  public:
    // A negative descriptor from a failed open is accepted: the destructor skips it, so callers
    // may construct first and test get() afterwards.
    explicit file_guard(int fd) : fd_(fd) {}
    ~file_guard() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // elsewhere in between.
    file_guard(const file_guard&) = delete;
    file_guard& operator=(const file_guard&) = delete;
    int get() const { return fd_; }
    // Closes now; false when the close reports a failure.
    bool close() {
        const int fd = fd_;
        // Ownership ends before the close, so the destructor does not close the number again even
        // when this close fails.
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Reads the whole host file into content.
std::uint32_t read_source(const char* src, std::vector<std::uint8_t>& content) {
    file_guard file(::open(src, O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // fstat looks at the descriptor already open, so type and size belong to the very file that is
    // read. A directory can be opened read-only too, hence the test for a regular file.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        TIRM_LOG_ERROR(k_tag, "open src file {} fail", src);
        return k_usrwork_file;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size == 0) {
        TIRM_LOG_ERROR(k_tag, "src file {} is empty", src);
        return k_usrwork_empty;
    }
    // The bound itself is refused: 1073741823 bytes pass, 1073741824 do not. An accepted size
    // therefore fits the 32-bit length given to set_data.
    if (size >= k_max_file_size) {
        TIRM_LOG_ERROR(k_tag, "src file {} is too large, {} bytes", src, size);
        return k_usrwork_invalid;
    }
    content.resize(size);
    std::uint64_t done = 0;
    while (done < size) {
        // read may return less than asked. With 10000 bytes expected and 4096 returned, the next
        // round asks for 5904 at offset 4096.
        const ssize_t n = ::read(file.get(), content.data() + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A file cut short while it is read is not sent with a missing tail.
            TIRM_LOG_ERROR(k_tag, "read src file {} fail, {}/{} bytes", src, done, size);
            return k_usrwork_file;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return TIRM_SUCC;
}

// Writes data to the host file, creating the directories before its last "/".
std::uint32_t write_destination(const char* dst, const std::uint8_t* data, std::uint64_t size) {
    const std::string path(dst);
    const std::string::size_type slash = path.rfind('/');
    // "out/logs/a.bin" has its last slash at 8 and needs "out/logs"; "a.bin" has none and "/a.bin"
    // has it at 0, so neither needs a directory.
    if (slash != std::string::npos && slash > 0) {
        std::error_code error;
        std::filesystem::create_directories(path.substr(0, slash), error);
        if (error) {
            TIRM_LOG_ERROR(k_tag, "create dst dir {} fail, {}", path.substr(0, slash),
                           error.message());
            return k_usrwork_file;
        }
    }
    // O_TRUNC empties an existing file as soon as it opens, so this runs only once the data is in
    // hand.
    file_guard file(::open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        TIRM_LOG_ERROR(k_tag, "open dst file {} fail", dst);
        return k_usrwork_file;
    }
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(file.get(), data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::uint64_t>(n);
    }
    // The explicit close is tried only after every byte was taken, because some file systems
    // report a delayed write error there. On a short write the guard's destructor closes instead.
    if (done != size || !file.close()) {
        TIRM_LOG_ERROR(k_tag, "write dst file {} fail, {}/{} bytes: {}", dst, done, size,
                       std::strerror(errno));
        return k_usrwork_file;
    }
    return TIRM_SUCC;
}

}  // namespace

std::uint32_t usrwork::transfer_file(const char* src, const char* dst, std::int32_t policy) {
    // Removal works on src alone, so it is the one policy that accepts a null dst.
    if (src == nullptr || (dst == nullptr && policy != TIRM_FILE_TRANSFER_REMOVE_FROM_DEVICE)) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_usrwork_nil;
    }
    place on;
    if (const std::uint32_t status = calling_place(on)) {
        return status;
    }
    pkg::host::usrwork_request request;
    pkg::host::usrwork_response response;
    request.transfer_file(src, dst, policy);
    if (policy == TIRM_FILE_TRANSFER_FROM_HOST_TO_DEVICE) {
        std::vector<std::uint8_t> content;
        if (const std::uint32_t status = read_source(src, content)) {
            return status;
        }
        request.set_data(content.data(), static_cast<std::uint32_t>(content.size()));
    } else if (policy == TIRM_FILE_TRANSFER_WITHIN_DEVICE && ::strcasecmp(src, dst) == 0) {
        // The comparison ignores case, so "/data/A.bin" and "/data/a.bin" count as the same file.
        // It compares text only and does not resolve the paths.
        TIRM_LOG_ERROR(k_tag, "src path and dst path are the same");
        return k_usrwork_same_path;
    }
    if (const std::uint32_t status = invoke(on, request, response, k_no_timeout)) {
        return status;
    }
    if (policy == TIRM_FILE_TRANSFER_FROM_DEVICE_TO_HOST) {
        std::uint64_t size = 0;
        const std::uint8_t* data = response.get_data(&size);
        // An empty answer is an error and returns before the host file is opened, so an existing
        // destination keeps its content.
        if (data == nullptr || size == 0) {
            TIRM_LOG_ERROR(k_tag, "get file data from device fail, fsize: {}", size);
            return k_usrwork_card;
        }
        if (const std::uint32_t status = write_destination(dst, data, size)) {
            return status;
        }
    }
    if (policy == TIRM_FILE_TRANSFER_REMOVE_FROM_DEVICE) {
        TIRM_LOG_INFO(k_tag, "remove {} from device succ", src);
    } else {
        TIRM_LOG_INFO(k_tag, "transfer_file from {} to {} with policy {} succ", src,
                      dst != nullptr ? dst : "", policy);
    }
    return TIRM_SUCC;
}

}  // namespace tirm::rt
