#pragma once

#include <cstdint>

#include "tirm_rt/task.h"

namespace tirm::rt {

// The task of one package sent through the task interface, destroyed on every
// way out of the scope once it exists.
class task_scope {
  public:
    task_scope() = default;
    task_scope(const task_scope&) = delete;
    task_scope& operator=(const task_scope&) = delete;
    ~task_scope() {
        if (handle_ != nullptr) {
            tirmrtDestoryTask(handle_);
        }
    }

    std::uint32_t create(tirmrtStream stream, std::uint64_t seq_num, const void* data,
                         std::uint64_t size, std::int32_t timeout, bool expect_reply,
                         std::int64_t send_mode) {
        return tirmrtCreateTask(&handle_, stream, seq_num, data, size, timeout, expect_reply,
                                send_mode);
    }
    std::uint32_t wait() const { return tirmrtWaitTaskFinish(handle_); }
    // Creates the task and waits for it: the status of the step that failed.
    std::uint32_t run(tirmrtStream stream, std::uint64_t seq_num, const void* data,
                      std::uint64_t size, std::int32_t timeout, bool expect_reply,
                      std::int64_t send_mode) {
        const std::uint32_t status =
            create(stream, seq_num, data, size, timeout, expect_reply, send_mode);
        return status != 0 ? status : wait();
    }
    std::uint32_t response(void** data, std::uint32_t* size) const {
        return tirmrtGetTaskResponse(handle_, data, size);
    }
    // Sends the package and waits for the card's answer, which stays owned by
    // the task: the status of the step that failed.
    std::uint32_t ask(tirmrtStream stream, std::uint64_t seq_num, const void* data,
                      std::uint64_t size, std::int32_t timeout, std::int64_t send_mode,
                      void** answer, std::uint32_t* answer_size) {
        const std::uint32_t status = run(stream, seq_num, data, size, timeout, true, send_mode);
        return status != 0 ? status : response(answer, answer_size);
    }
    tirmrtTask get() const { return handle_; }

  private:
    tirmrtTask handle_ = nullptr;
};

}  // namespace tirm::rt
