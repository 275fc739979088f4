#pragma once

#include <cstdint>

#include "stream.h"
#include "tirm/pkg/host/system.h"

namespace tirm::rt {

// The card's system control: one control package per call, sent in message
// mode on a stream, with the card's answer awaited where the command has one.
// The C exports resolve the stream they send on; the runtime's managers call
// these operations with the stream of the card they mean.
class control {
  public:
    control() = default;
    control(const control&) = delete;
    control& operator=(const control&) = delete;

    // The card's answer is awaited at most timeout ms (negative: without limit).
    std::uint32_t create_context(stream& on, std::uint32_t context_id, std::int32_t timeout = -1);
    // Without await_answer, only the sending is awaited (at most timeout ms).
    std::uint32_t destroy_context(stream& on, std::uint32_t context_id, std::int32_t timeout = -1,
                                  bool await_answer = true);
    // cmd is not null; output may be: the command is then sent without waiting for it.
    std::uint32_t execute_shell_cmd(stream& on, const char* cmd, const char* const* args,
                                    std::uint64_t count, const char** output, std::int32_t timeout);
    std::uint32_t change_pcie_sub_id(stream& on, std::uint32_t sub_vendor_id,
                                     std::uint32_t sub_device_id);
    std::uint32_t create_stream(std::uint32_t context_id, stream& target);
    std::uint32_t destroy_stream(std::uint32_t context_id, stream& target);
    std::uint32_t sync_stream(std::uint32_t context_id, stream& target, std::int32_t timeout);
    // On stands for the card's context whose default stream carries the call.
    std::uint32_t create_event(stream& on, std::uint32_t event_id);
    std::uint32_t destroy_event(stream& on, std::uint32_t event_id);
    std::uint32_t record_event(stream& target, std::uint32_t event_id);
    std::uint32_t wait_event(stream& target, std::uint32_t event_id, std::int32_t timeout);

  private:
    // Sends the request on the stream and, when awaited, decodes the answer.
    std::uint32_t invoke(stream& on, std::int32_t timeout, bool expect_reply);
    // 0, or 0x80300981 when the stream is not of that context.
    static std::uint32_t check_context(const stream& on, std::uint32_t context_id);

    pkg::host::control_request request_;
    pkg::host::control_response response_;
};

// The card's mirror of a context's streams, through the control calls.
class card_stream_control final : public stream_control {
  public:
    static card_stream_control& instance();

    std::uint32_t create_stream(std::uint32_t context_id, stream& target) override;
    std::uint32_t destroy_stream(std::uint32_t context_id, stream& target) override;
    std::uint32_t sync_stream(std::uint32_t context_id, stream& target,
                              std::int32_t timeout) override;
};

}  // namespace tirm::rt
