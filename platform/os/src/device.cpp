#include "tirm/os/device.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "error.h"
#include "tirm/os/process.h"
#include "tirm/process_static.h"

namespace tirm::os {
namespace {

// A successful call does not clear it, so the value tells something only right after a failure on
// the same thread.
thread_local int g_last_error = 0;

// Requests are held weakly: the list does not keep a finished one alive, and close_device can
// still reach those that live.
struct open_file {
    std::shared_ptr<device_file> file;
    std::vector<std::weak_ptr<async_request>> started;
};

// Process-wide: the registered device names and the open handles. A child of
// a fork leaves the handles it inherited alone, also at its exit: the devices
// behind them serve its parent. It keeps the device names, registered as the
// stand-ins were loaded, and numbers its own handles on from its parent's, so
// that an inherited handle names none of them.
struct registry {
    std::mutex lock;
    std::map<std::string, device_opener> devices;
    std::map<handle, open_file> files;
    // Only counted up, so the handle of a closed file finds nothing rather than a newer file.
    handle next = 1;

    static registry& get() {
        static process_static<registry> instance([](const registry* inherited) {
            auto* const fresh = new registry;
            if (inherited != nullptr) {
                // Read without the parent's lock, which one of its threads may
                // have held at the fork: names are registered only at load.
                fresh->devices = inherited->devices;
                // If the parent gave out handles 1 to 4, the child starts at 5 with no open files,
                // and an inherited 3 fails with EBADF.
                fresh->next = inherited->next;
            }
            return fresh;
        });
        return *instance;
    }
};

// Left at exit, as every object of the devices, when calls still run that may
// reach it (leave_objects_at_exit).
[[maybe_unused]] const bool g_checked_at_exit =
    (check_before_exit_destruction(&objects_go_at_exit), true);

// The returned share keeps the file alive for the caller even when close_device drops the handle
// meanwhile.
std::shared_ptr<device_file> find_file(handle device) {
    registry& r = registry::get();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.files.find(device);
    return it == r.files.end() ? nullptr : it->second.file;
}

// "\\.\echo_dev" and "echo_dev" both give "echo_dev".
std::string device_name(const std::string& path) {
    constexpr std::string_view prefix = "\\\\.\\";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

}  // namespace

namespace detail {
bool fail(int error) {
    g_last_error = error;
    return false;
}
}  // namespace detail

int last_error() {
    return g_last_error;
}

// Every field is read and written under lock; error and returned count only once done is true.
struct async_request::state {
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;
    int error = 0;
    std::size_t returned = 0;
};

// A null buffer counts as empty whatever its size says. The output is kept as a pointer, so the
// caller's buffer must stay valid until the request has ended.
async_request::async_request(std::uint32_t code, const void* in, std::size_t in_size, void* out,
                             std::size_t out_size)
    : code_(code),
      input_(static_cast<const std::uint8_t*>(in),
             static_cast<const std::uint8_t*>(in) + (in ? in_size : 0)),
      out_(out),
      out_size_(out ? out_size : 0),
      state_(std::make_shared<state>()) {}

// The first caller settles the result and gets true; a later one gets false and changes nothing.
// As the copy is made under the lock, no completion can write to the output buffer once a cancel
// has returned.
bool async_request::complete(const void* data, std::size_t size, int error) {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->done) {
        return false;
    }
    // An answer of 8 bytes for a 4-byte buffer is cut to 4, and 4 is what is reported; an error
    // copies nothing.
    const std::size_t n = error == 0 && data ? std::min(size, out_size_) : 0;
    if (n > 0) {
        std::memcpy(out_, data, n);
    }
    state_->returned = n;
    state_->error = error;
    state_->done = true;
    state_->done_cv.notify_all();
    return true;
}

// Zero only checks for the end, a negative time waits without limit. A cancelled or failed request
// also counts as completed here; result tells them apart.
async_request::wait_status async_request::wait(std::int32_t timeout_ms) {
    std::unique_lock<std::mutex> guard(state_->lock);
    auto is_done = [this] { return state_->done; };
    if (timeout_ms < 0) {
        state_->done_cv.wait(guard, is_done);
        return wait_status::completed;
    }
    return state_->done_cv.wait_for(guard, std::chrono::milliseconds(timeout_ms), is_done)
               ? wait_status::completed
               : wait_status::timeout;
}

bool async_request::result(std::size_t* returned, int* error) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (!state_->done) {
        *error = EINPROGRESS;
        return false;
    }
    *returned = state_->returned;
    *error = state_->error;
    return state_->error == 0;
}

bool async_request::cancel() {
    return complete(nullptr, 0, ECANCELED);
}

device_file::~device_file() = default;
// A device that does not override this refuses asynchronous requests, and io_control_async fails
// with ENOTSUP.
int device_file::start_io_control(const std::shared_ptr<async_request>&) {
    return ENOTSUP;
}
void device_file::cancel(const async_request&) {}

// A name already taken keeps its first opener, and the call gives false without setting
// last_error.
bool register_device(const std::string& name, device_opener opener) {
    registry& r = registry::get();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.devices.emplace(name, std::move(opener)).second;
}

void unregister_device(const std::string& name) {
    registry& r = registry::get();
    std::lock_guard<std::mutex> guard(r.lock);
    r.devices.erase(name);
}

handle open_device(const std::string& path) {
    registry& r = registry::get();
    device_opener opener;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.devices.find(device_name(path));
        if (it == r.devices.end()) {
            detail::fail(ENOENT);
            return k_invalid_handle;
        }
        // Copied out so that the opener runs unlocked and may use the registry itself.
        opener = it->second;
    }
    // Stands when the opener gives no file and sets no error of its own.
    int error = ENODEV;
    std::unique_ptr<device_file> file = opener(&error);
    if (!file) {
        detail::fail(error);
        return k_invalid_handle;
    }
    std::lock_guard<std::mutex> guard(r.lock);
    const handle h = r.next++;
    r.files[h].file = std::move(file);
    return h;
}

bool close_device(handle device) {
    registry& r = registry::get();
    open_file closing;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.files.find(device);
        if (it == r.files.end()) {
            return detail::fail(EBADF);
        }
        // Taken out under the lock, so of two closes at once only one finds the handle; the other
        // gets EBADF.
        closing = std::move(it->second);
        r.files.erase(it);
    }
    for (const auto& weak : closing.started) {
        auto request = weak.lock();
        // cancel gives false for a request that has already ended, and the device is then not
        // told.
        if (request && request->cancel()) {
            closing.file->cancel(*request);
        }
    }
    return true;
}

bool io_control(handle device, std::uint32_t code, const void* in, std::size_t in_size, void* out,
                std::size_t out_size, std::size_t* returned) {
    std::shared_ptr<device_file> file = find_file(device);
    if (!file) {
        return detail::fail(EBADF);
    }
    std::size_t written = 0;
    const int error = file->io_control(code, in, in_size, out, out_size, &written);
    if (returned) {
        *returned = written;
    }
    return error == 0 || detail::fail(error);
}

bool io_control_async(handle device, std::uint32_t code, const void* in, std::size_t in_size,
                      void* out, std::size_t out_size, overlapped& ov) {
    std::shared_ptr<device_file> file = find_file(device);
    if (!file) {
        return detail::fail(EBADF);
    }
    ov.request = std::make_shared<async_request>(code, in, in_size, out, out_size);
    {
        registry& r = registry::get();
        std::lock_guard<std::mutex> guard(r.lock);
        // Looked up again because close_device may have run since find_file: a request listed
        // after that would not be cancelled by it.
        auto it = r.files.find(device);
        if (it == r.files.end()) {
            return detail::fail(EBADF);
        }
        auto& started = it->second.started;
        started.erase(std::remove_if(started.begin(), started.end(),
                                     [](const auto& weak) { return weak.expired(); }),
                      started.end());
        // Listed before it starts, so that a close during the start still finds it.
        started.push_back(ov.request);
    }
    const int error = file->start_io_control(ov.request);
    if (error != 0) {
        // Ends the refused request so that no one waits on it; last_error then holds the device's
        // own code.
        ov.request->cancel();
        return detail::fail(error);
    }
    return true;
}

bool wait_io(overlapped& ov, std::int32_t timeout_ms) {
    if (!ov.request) {
        return detail::fail(EINVAL);
    }
    return ov.request->wait(timeout_ms) == async_request::wait_status::completed ||
           detail::fail(ETIMEDOUT);
}

// The outcome comes from ov alone, so it can still be read after the device was closed.
bool io_result(handle device, overlapped& ov, std::size_t* returned) {
    if (!ov.request) {
        return detail::fail(EINVAL);
    }
    std::size_t written = 0;
    int error = 0;
    const bool ok = ov.request->result(&written, &error);
    if (returned) {
        *returned = written;
    }
    return ok || detail::fail(error);
}

bool cancel_io(handle device, overlapped& ov) {
    if (!ov.request) {
        return detail::fail(EINVAL);
    }
    // The request ends before the device hears of it, so a late answer is turned away by complete.
    // ENOENT means it had ended already.
    if (!ov.request->cancel()) {
        return detail::fail(ENOENT);
    }
    if (std::shared_ptr<device_file> file = find_file(device)) {
        file->cancel(*ov.request);
    }
    return true;
}

}  // namespace tirm::os
