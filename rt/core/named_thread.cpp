#include "named_thread.h"

#include <exception>
#include <stdexcept>
#include <system_error>

#include "signal.h"
#include "tirm/log.h"
#include "tirm/os/process.h"

namespace tirm::rt {

namespace {

constexpr std::uint32_t k_stored = 1;
constexpr std::uint32_t k_started = 2;

}  // namespace

named_thread::named_thread() : state_(std::make_shared<state>()) {}

named_thread::~named_thread() {
    if (!thread_.joinable()) {
        return;
    }
    state_->running = false;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Destroyed by its own body: the thread ends on its own and keeps the state alive.
        thread_.detach();
        return;
    }
    thread_.join();
}

void named_thread::start_body(std::string name, std::int32_t policy, std::int32_t priority,
                              std::function<void()> body) {
    if (thread_.joinable()) {
        throw std::runtime_error("thread is running");
    }
    name_ = std::move(name);
    policy_ = policy;
    priority_ = priority;

    // Bit 1: the wrapper holds the new thread, so the body may use it (join it,
    // or destroy it). Bit 2: the thread runs and os_tid is set.
    signal_bits handshake;
    thread_ = std::thread([&handshake, shared = state_, body = std::move(body), name = name_] {
        handshake.wait(k_stored, -1);
        shared->running.exchange(true);
        shared->os_tid = tirm::os::thread_id();
        handshake.set(k_started);  // its last use: start frees it once its wait returns
        try {
            body();
        } catch (const std::exception& e) {
            TIRM_LOG_CRITICAL("thread", "thread {} stopped by an exception: {}", name, e.what());
        } catch (...) {
            TIRM_LOG_CRITICAL("thread", "thread {} stopped by an unknown exception", name);
        }
        shared->running.exchange(false);
    });
    handshake.set(k_stored);
    handshake.wait(k_started, -1);
}

void named_thread::join() {
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    thread_.join();
}

}  // namespace tirm::rt
