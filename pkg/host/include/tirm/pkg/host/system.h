#pragma once

#include <cstdint>
#include <string>

#include "tirm/pkg/host/runtime.h"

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

namespace tirm::pkg::host {

// The system module: one of its sub-modules ALIVE 0, LATENCY 1, LOG 2, CONTROL 3.
class system_request : public runtime_request {
  public:
    system_request();
    ~system_request() override;

    // The sub-message of the sub-module, or null for a value outside 0 to 3.
    google::protobuf::MessageLite* select(std::int32_t sub_module);
    std::int32_t get_module() const;

  private:
    tirm::runtime::system::request::Payload* m_payload;
};

// Card-side contexts, streams and events, shell commands and PCIe sub-ids.
// Each setter writes its command, its own fields and the async flag (1 for the
// two commands sent without waiting, 0 otherwise); other fields stay as they are.
class control_request : public system_request {
  public:
    control_request();
    ~control_request() override;

    void create_context(std::uint32_t pid, std::uint32_t tid, std::uint32_t context,
                        std::uint32_t stream);
    void destroy_context(std::uint32_t pid, std::uint32_t tid, std::uint32_t context,
                         std::uint32_t stream);
    // Copies the command and the first count arguments; args may be null when count is 0.
    void shell(const char* cmd, const char* const* args, std::uint64_t count);
    void setup_pcie_sub_id(std::uint32_t sub_vendor_id, std::uint32_t sub_device_id);
    void create_stream(std::uint32_t context, std::uint32_t stream);
    void destroy_stream(std::uint32_t context, std::uint32_t stream);
    void sync_stream(std::uint32_t context, std::uint32_t stream, std::int32_t timeout);
    void create_event(std::uint32_t context, std::uint32_t stream, std::uint32_t event);
    void destroy_event(std::uint32_t context, std::uint32_t stream, std::uint32_t event);
    void record_event(std::uint32_t context, std::uint32_t stream, std::uint32_t event);
    void wait_event(std::uint32_t context, std::uint32_t stream, std::uint32_t event,
                    std::int32_t timeout);

    std::int32_t get_cmd() const;

  private:
    void set_command(int cmd);
    void set_process(std::uint32_t pid, std::uint32_t tid, std::uint32_t context,
                     std::uint32_t stream);
    void set_stream(std::uint32_t context, std::uint32_t stream);
    void set_event(std::uint32_t context, std::uint32_t stream, std::uint32_t event);

    tirm::runtime::system::request::Control* m_control;
};

// Caller bytes that the card echoes, to measure the round trip.
class latency_request : public system_request {
  public:
    latency_request();
    ~latency_request() override;

    // Copies the bytes in place of earlier ones (into the memory they had, when
    // it is large enough); no bytes when data is null or size is 0.
    void set_latency_data(const void* data, std::uint64_t size);
    // As set_latency_data, but the bytes stay where they are until encode
    // copies them straight into the package: they must stay valid and
    // unchanged until then. Null or 0 drops the reference.
    void refer_latency_data(const void* data, std::uint64_t size);

    const std::uint8_t* encode(const head& hd, std::uint32_t& len) override;
    // The referred bytes are the back run.
    byte_runs encode_runs(const head& hd) override;

  private:
    envelope_level::trailing_bytes referred() const;

    tirm::runtime::system::request::Latency* m_latency;
    const void* m_referred = nullptr;
    std::uint64_t m_referred_size = 0;
};

// A dump of the card's log files.
class log_request : public system_request {
  public:
    log_request();
    ~log_request() override;

    void set_type(std::uint32_t type);
    void set_flag(std::uint32_t flag);

  private:
    tirm::runtime::system::request::Log* m_log;
};

// An answer of the system module whose Head names a sub-module its Body carries.
class system_response : public runtime_response {
  public:
    system_response();
    ~system_response() override;

    bool decode(const void* data, std::uint32_t size) override;
    // The system part of the last decoded answer.
    const google::protobuf::MessageLite* get_payload() const override;

  protected:
    const tirm::runtime::system::response::Payload& system_part() const { return *m_payload; }

  private:
    bool check_payload() const;

    const tirm::runtime::system::response::Payload* m_payload;
};

// The answer to a control command: decode checks the fields the command must
// return. An absent field reads as 0 or empty.
class control_response : public system_response {
  public:
    control_response();
    ~control_response() override;

    bool decode(const void* data, std::uint32_t size) override;

    std::int32_t get_cmd() const;
    std::int32_t get_status() const;
    // The card's status of a SETUP_PCIE_SUB_ID: the same field as get_status.
    std::int32_t get_pcie_sub_id_setup_status() const;
    std::uint32_t get_pid() const;  // card-side process
    std::uint32_t get_tid() const;  // card-side thread
    std::uint32_t get_context() const;
    std::uint32_t get_stream() const;
    std::uint32_t get_event() const;
    const std::string& get_shell_cmd_output() const;
    std::int32_t get_shell_cmd_status() const;

  private:
    bool check_payload() const;

    const tirm::runtime::system::response::Control* m_control;
};

class latency_response : public system_response {
  public:
    latency_response();
    ~latency_response() override;

    bool decode(const void* data, std::uint32_t size) override;

    // The echoed bytes and their count.
    const std::uint8_t* get_latency_data(std::uint64_t& size) const;
    const std::string& get_latency_data() const;

  private:
    const tirm::runtime::system::response::Latency* m_latency;
};

class log_response : public system_response {
  public:
    log_response();
    ~log_response() override;

    bool decode(const void* data, std::uint32_t size) override;

    // The file name as the card gives it: not a safe path by itself.
    const std::string& get_name() const;
    const std::string& get_content() const;

  private:
    const tirm::runtime::system::response::Log* m_log;
};

}  // namespace tirm::pkg::host
