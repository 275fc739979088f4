#include <atomic>
#include <cstring>
#include <limits>

#include "tirm/os/process.h"
#include "tirm/pkg/head.h"
#include "tirm/proxy/native.h"
#include "tirm/token.h"
#include "tirm_rt/context.h"
#include "tirm_rt/task.h"

namespace tirm::proxy {

namespace {

// The task is sent by size: one message up to 1024 bytes, framed above.
constexpr std::int64_t k_send_mode_auto = -1;
constexpr std::int32_t k_answer_margin_ms = 3000;

// Every thread computes the same value; the atomic makes the first use by
// several threads at once well defined.
std::atomic<std::uint32_t> g_process_id{0};
thread_local std::uint32_t t_thread_id = 0;

pkg::environment caller_environment() {
    std::uint32_t pid = g_process_id.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = os::process_id();
        g_process_id.store(pid, std::memory_order_relaxed);
    }
    if (t_thread_id == 0) {
        t_thread_id = os::thread_id();
    }
    return {pid, t_thread_id};
}

// Destroys the task on every way out of the call.
class task_guard {
  public:
    task_guard() = default;
    ~task_guard() {
        if (m_task != nullptr) {
            tirmrtDestoryTask(m_task);
        }
    }
    task_guard(const task_guard&) = delete;
    task_guard& operator=(const task_guard&) = delete;

    tirmrtTask* out() { return &m_task; }
    tirmrtTask get() const { return m_task; }
    // No task exists after a failed creation, whatever the handle holds.
    void forget() { m_task = nullptr; }

  private:
    tirmrtTask m_task = nullptr;
};

}  // namespace

std::int32_t task_timeout(std::int32_t timeout_ms) {
    if (timeout_ms < 0) {
        return timeout_ms;
    }
    const std::int64_t total = static_cast<std::int64_t>(timeout_ms) + k_answer_margin_ms;
    const std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(total < limit ? total : limit);
}

std::uint32_t run_call(pkg::host::request& request, pkg::host::response& response, std::int32_t api,
                       std::uint8_t module, std::int32_t timeout_ms, stream_env* env_out) {
    const std::int32_t timeout = task_timeout(timeout_ms);

    tirmrtContext context = nullptr;
    tirmrtStatus status = tirmrtGetCurrentContext(&context);
    if (status != TIRM_SUCC) {
        return status;
    }
    tirmrtStream stream = nullptr;
    status = tirmrtGetDefaultStream(context, &stream);
    if (status != TIRM_SUCC) {
        return status;
    }
    stream_env env{};
    status = tirmrtGetEnviromentByStream(stream, &env);
    if (status != TIRM_SUCC) {
        return status;
    }
    if (env_out != nullptr) {
        *env_out = env;
    }

    pkg::head hd{};
    hd.type = pkg::make_type(pkg::KIND_NATIVE, module, static_cast<std::uint8_t>(api & 0xFF));
    hd.seq_num = tirmrtGetToken();
    hd.device = env.device;
    hd.context = env.context;
    hd.stream = env.stream;
    hd.command = 0;
    request.set_env(caller_environment());

    std::uint32_t length = 0;
    const std::uint8_t* package = request.encode(hd, length);
    if (package == nullptr) {
        return module_status(module, CAUSE_ENCODE);
    }

    task_guard task;
    status = tirmrtCreateTask(task.out(), stream, hd.seq_num, package, length, timeout, true,
                              k_send_mode_auto);
    if (status != TIRM_SUCC) {
        task.forget();
        return status;
    }
    status = tirmrtWaitTaskFinish(task.get());
    if (status != TIRM_SUCC) {
        return status;
    }
    void* answer = nullptr;
    std::uint32_t answer_size = 0;
    status = tirmrtGetTaskResponse(task.get(), &answer, &answer_size);
    if (status != TIRM_SUCC) {
        return status;
    }
    return response.decode(answer, answer_size) ? TIRM_SUCC : module_status(module, CAUSE_DECODE);
}

}  // namespace tirm::proxy
