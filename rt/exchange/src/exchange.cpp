#include "tirm/rt/exchange.h"

#include "tirm/os/process.h"
#include "tirm/token.h"
#include "tirm_rt/context.h"
#include "tirm_rt/task.h"

namespace tirm::rt {

namespace {

// The task of one package, destroyed on every way out of the exchange once it exists.
class task_scope {
  public:
    task_scope() = default;
    task_scope(const task_scope&) = delete;
    task_scope& operator=(const task_scope&) = delete;
    ~task_scope() {
        if (m_handle != nullptr) {
            tirmrtDestoryTask(m_handle);
        }
    }

    tirmrtTask* out() { return &m_handle; }
    tirmrtTask get() const { return m_handle; }
    // No task exists after a failed creation, whatever the handle holds.
    void forget() { m_handle = nullptr; }

  private:
    tirmrtTask m_handle = nullptr;
};

}  // namespace

pkg::environment caller_env() {
    // Asked on every call: a child of a fork that runs a runtime of its own
    // sends under its own ids.
    return {os::process_id(), os::thread_id()};
}

std::uint32_t current_default_stream(tirmrtStream& stream, stream_env& env) {
    tirmrtContext context = nullptr;
    if (const std::uint32_t status = tirmrtGetCurrentContext(&context)) {
        return status;
    }
    if (const std::uint32_t status = tirmrtGetDefaultStream(context, &stream)) {
        return status;
    }
    return tirmrtGetEnviromentByStream(stream, &env);
}

pkg::head make_head(const stream_env& env, std::uint32_t type, std::uint32_t command) {
    pkg::head hd{};
    hd.type = type;
    hd.seq_num = tirmrtGetToken();
    hd.device = env.device;
    hd.context = env.context;
    hd.stream = env.stream;
    hd.command = command;
    return hd;
}

exchange_result exchange(pkg::host::request& request, pkg::host::response* response,
                         tirmrtStream stream, const pkg::head& hd, const send_options& how) {
    request.set_env(caller_env());
    const byte_runs package = request.encode_runs(hd);
    if (package.front == nullptr) {
        return {exchange_stage::encode};
    }
    task_scope task;
    std::uint32_t status = create_task(task.out(), stream, hd.seq_num, package, how.timeout,
                                       how.expect_reply, how.send_mode);
    if (status != 0) {
        task.forget();
        return {exchange_stage::create, status};
    }
    if ((status = tirmrtWaitTaskFinish(task.get())) != 0) {
        return {exchange_stage::wait, status};
    }
    if (!how.expect_reply) {
        return {};
    }
    void* answer = nullptr;
    std::uint32_t answer_size = 0;
    if ((status = tirmrtGetTaskResponse(task.get(), &answer, &answer_size)) != 0) {
        return {exchange_stage::answer, status};
    }
    if (response == nullptr || !response->decode(answer, answer_size)) {
        return {exchange_stage::decode};
    }
    return {};
}

}  // namespace tirm::rt
