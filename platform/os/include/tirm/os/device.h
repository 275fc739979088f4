#pragma once

// Device calls of the system: open a device by name, issue io-controls on it
// (synchronously or asynchronously, with a wait, a result fetch and a cancel)
// and close it. Every device is served by a stand-in that registers its name
// when it is loaded; this layer only routes calls to it and depends on none.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tirm/export.h"

namespace tirm::os {

using handle = std::intptr_t;
inline constexpr handle k_invalid_handle = -1;

// Error codes of last_error() are errno values (ENOENT for an unknown device,
// EBADF for an unknown handle, ECANCELED for a cancelled request, ...).
TIRM_EXPORT int last_error();

// One asynchronous io-control. The caller's side waits for it, fetches its
// result or cancels it; the serving device completes it exactly once. Once the
// request is cancelled or completed, nothing writes into the caller's output
// any more, so the caller may reuse that memory.
class TIRM_EXPORT async_request {
  public:
    async_request(std::uint32_t code, const void* in, std::size_t in_size, void* out,
                  std::size_t out_size);
    async_request(const async_request&) = delete;
    async_request& operator=(const async_request&) = delete;

    std::uint32_t code() const { return code_; }
    const std::vector<std::uint8_t>& input() const { return input_; }
    std::size_t output_capacity() const { return out_size_; }

    // Device side: copies at most the output capacity of data into the caller's
    // output and finishes the request with the error (0 for success). False
    // when the request had already finished or was cancelled.
    bool complete(const void* data, std::size_t size, int error = 0);

    // Caller side.
    enum class wait_status { completed, timeout };
    // Waits at most timeout_ms (negative: without limit) for the end.
    wait_status wait(std::int32_t timeout_ms);
    // False while pending; else whether it succeeded, with the bytes written.
    bool result(std::size_t* returned, int* error) const;
    // Ends a pending request with ECANCELED; false when it had already ended.
    bool cancel();

  private:
    struct state;
    const std::uint32_t code_;
    const std::vector<std::uint8_t> input_;
    void* const out_;
    const std::size_t out_size_;
    std::shared_ptr<state> state_;
};

// What a stand-in implements for one opened handle of its device.
class TIRM_EXPORT device_file {
  public:
    virtual ~device_file();
    // A synchronous request: 0 on success with *returned bytes written to out,
    // or an errno value.
    virtual int io_control(std::uint32_t code, const void* in, std::size_t in_size, void* out,
                           std::size_t out_size, std::size_t* returned) = 0;
    // Accepts an asynchronous request (0) that the file completes later, or
    // refuses it (an errno value). Files without asynchronous requests refuse.
    virtual int start_io_control(const std::shared_ptr<async_request>& request);
    // The caller cancelled the request (or closed the handle): forget it.
    virtual void cancel(const async_request& request);
};

using device_opener = std::function<std::unique_ptr<device_file>(int* error)>;

// Stand-ins register their device name when they are loaded.
TIRM_EXPORT bool register_device(const std::string& name, device_opener opener);
TIRM_EXPORT void unregister_device(const std::string& name);

// The caller's record of one asynchronous io-control.
struct overlapped {
    std::shared_ptr<async_request> request;
};

// Opens a device by path: "\\.\name" or the bare name. k_invalid_handle on failure.
TIRM_EXPORT handle open_device(const std::string& path);
// Closes the handle; pending asynchronous requests on it are cancelled.
TIRM_EXPORT bool close_device(handle device);
TIRM_EXPORT bool io_control(handle device, std::uint32_t code, const void* in, std::size_t in_size,
                            void* out, std::size_t out_size, std::size_t* returned);
// Starts an asynchronous io-control recorded in ov; true when it was accepted
// (it may already have completed).
TIRM_EXPORT bool io_control_async(handle device, std::uint32_t code, const void* in,
                                  std::size_t in_size, void* out, std::size_t out_size,
                                  overlapped& ov);
// True when the request ended within timeout_ms (negative: without limit).
TIRM_EXPORT bool wait_io(overlapped& ov, std::int32_t timeout_ms);
// True when the request ended successfully; *returned gets the output bytes.
TIRM_EXPORT bool io_result(handle device, overlapped& ov, std::size_t* returned);
TIRM_EXPORT bool cancel_io(handle device, overlapped& ov);

}  // namespace tirm::os
