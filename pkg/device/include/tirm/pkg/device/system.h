#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tirm/pkg/device/runtime.h"
#include "tirm/pkg/packer.h"

namespace tirm::runtime::system::request {
class Payload;
class Control;
class Latency;
class Log;
}  // namespace tirm::runtime::system::request
namespace tirm::runtime::system::response {
class Payload;
class Control;
class Latency;
class Log;
}  // namespace tirm::runtime::system::response

namespace tirm::pkg::device {

// An answer of the system module: one of its parts ALIVE 0, LATENCY 1, LOG 2, CONTROL 3.
class system_request : public runtime_request {
  public:
    system_request();
    ~system_request() override;

    // The message of the part, or null for a value outside 0 to 3.
    google::protobuf::MessageLite* select(std::int32_t part);

  private:
    tirm::runtime::system::response::Payload* m_payload;
};

// The answer to a control command. Each setter writes the command and the
// fields it names; fields of earlier setters stay in the answer.
class control_request : public system_request {
  public:
    control_request();
    ~control_request() override;

    void set_create_context(std::int32_t pid, std::int32_t tid, std::int32_t context,
                            std::int32_t stream);
    void set_destroy_context(std::int32_t pid, std::int32_t tid, std::int32_t context,
                             std::int32_t stream);
    // A null output gives an empty one.
    void set_shell(std::int32_t status, const char* output);
    void set_setup_pcie_sub_id(std::int32_t status);
    void set_create_stream(std::int32_t context, std::int32_t stream);
    void set_destroy_stream(std::int32_t context, std::int32_t stream);
    void set_sync_stream(std::int32_t context, std::int32_t stream, std::int32_t status);
    void set_create_event(std::int32_t context, std::int32_t stream, std::int32_t event);
    void set_destroy_event(std::int32_t context, std::int32_t stream, std::int32_t event);
    void set_record_event(std::int32_t context, std::int32_t stream, std::int32_t event,
                          std::int32_t status);
    void set_wait_event(std::int32_t context, std::int32_t stream, std::int32_t event,
                        std::int32_t status);

  private:
    void set_stream(int cmd, std::int32_t context, std::int32_t stream);

    tirm::runtime::system::response::Control* m_control;
};

// The echo of a latency loopback.
class latency_request : public system_request {
  public:
    latency_request();
    ~latency_request() override;

    // Copies the bytes, in place of those set before; none when data is null or
    // len is 0.
    void set_latency_data(const void* data, std::uint32_t len);
    // As set_latency_data, but the bytes stay where they are until encode
    // copies them straight into the answer: they must stay valid and unchanged
    // until then. Null or 0 drops the reference.
    void refer_latency_data(const void* data, std::uint32_t len);

    const std::uint8_t* encode(const head& hd, std::uint32_t& len) override;
    // The referred bytes are the second run.
    byte_runs encode_runs(const head& hd) override;

  private:
    envelope_level::trailing_bytes referred() const;

    tirm::runtime::system::response::Latency* m_latency;
    const void* m_referred = nullptr;
    std::uint32_t m_referred_size = 0;
};

// One log file of the card.
class log_request : public system_request {
  public:
    log_request();
    ~log_request() override;

    void set_name(const std::string& name);
    // Copies len bytes; data may be null when len is 0.
    void set_content(const void* data, std::uint32_t len);

  private:
    tirm::runtime::system::response::Log* m_log;
};

// A call of the system module whose Head names a part its Body carries
// (ALIVE needs none).
class system_response : public runtime_response {
  public:
    system_response();
    ~system_response() override;

    bool decode(const void* data, std::uint32_t size) override;
    // The system part of the last decoded call.
    const google::protobuf::MessageLite* get_payload() const override;
    // The part recorded by the last check that named a known one; 4 before.
    std::int32_t get_module() const { return m_module; }

  protected:
    const tirm::runtime::system::request::Payload& system_part() const;
    tirm::runtime::system::request::Payload* mutable_system_part() { return m_payload; }

  private:
    bool check_payload();

    tirm::runtime::system::request::Payload* m_payload = nullptr;
    std::int32_t m_module = 4;
};

// A control command: decode checks that it carries the fields its command
// needs. An absent field reads as 0 or empty.
class control_response : public system_response {
  public:
    control_response();
    ~control_response() override;

    bool decode(const void* data, std::uint32_t size) override;

    std::int32_t get_cmd() const;
    std::uint32_t get_pid() const;
    std::uint32_t get_tid() const;
    std::uint32_t get_context() const;
    std::uint32_t get_stream() const;
    std::uint32_t get_event() const;
    std::int32_t get_timeout() const;
    std::uint32_t get_pcie_sub_vendor_id() const;
    std::uint32_t get_pcie_sub_device_id() const;
    // Command text and arguments as the host gives them: not safe to run as they are.
    const std::string& get_shell_cmd() const;
    std::vector<std::string> get_shell_args() const;

  private:
    bool check_payload() const;
    const tirm::runtime::system::request::Control& control() const;

    const tirm::runtime::system::request::Control* m_control = nullptr;
};

class latency_response : public system_response {
  public:
    latency_response();
    ~latency_response() override;

    bool decode(const void* data, std::uint32_t size) override;
    // As decode, but bytes that come behind the envelope (as the host sends
    // them) are not copied: get_latency_data gives their place in the
    // package, which must stay valid and unchanged while they are used.
    bool decode_in_place(const void* data, std::uint32_t size);

    // The bytes to echo and their count.
    const std::uint8_t* get_latency_data(std::uint64_t& size) const;

  private:
    const tirm::runtime::system::request::Latency* m_latency = nullptr;
    // The echo's bytes where they lie in the package, when decoded in place.
    array m_in_place;
};

class log_response : public system_response {
  public:
    log_response();
    ~log_response() override;

    bool decode(const void* data, std::uint32_t size) override;

    std::uint32_t get_type() const;
    std::uint32_t get_flag() const;

  private:
    const tirm::runtime::system::request::Log* m_log = nullptr;
};

}  // namespace tirm::pkg::device
