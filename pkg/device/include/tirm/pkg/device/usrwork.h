#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tirm/pkg/device/runtime.h"
#include "tirm/pkg/modules.h"

namespace tirm::runtime::usrwork::request {
class Payload;
}
namespace tirm::runtime::usrwork::response {
class Payload;
}

namespace tirm::pkg::device {

// The answer to a user-worker call.
class usrwork_request : public runtime_request {
  public:
    usrwork_request();
    ~usrwork_request() override;

    void set_api(std::int32_t api);
    void set_status(std::int32_t status);
    void set_pid(std::uint32_t pid);
    void set_recvlen(std::uint32_t recvlen);
    // Copies the bytes; nothing when data is null or len is 0.
    void set_data(const void* data, std::uint32_t len);

  private:
    tirm::runtime::usrwork::response::Payload* m_payload;
};

// A user-worker call: decode checks that it carries the fields its API needs.
// Paths and arguments are as the host gives them: not safe to use as they are.
class usrwork_response : public runtime_response {
  public:
    usrwork_response();
    ~usrwork_response() override;

    bool decode(const void* data, std::uint32_t size) override;

    // The API recorded by the last check; 5 for an unknown one, 0 before.
    std::int32_t get_api() const { return m_api; }
    const std::string& get_src_path() const;
    const std::string& get_dst_path() const;
    const std::string& get_path() const;
    std::vector<std::string> get_argv() const;
    std::uint32_t get_pid() const;
    std::int32_t get_timeout() const;
    std::uint32_t get_data_size() const;
    // The worker's user message ports: their count as the call states it,
    // and the list it carries.
    std::uint32_t get_port_count() const;
    std::vector<std::uint32_t> get_ports() const;
    // The stored policy when it is 1, 2 or 3, else FILE_TRANSFER_FROM_HOST_TO_DEVICE
    // (decode refuses a transfer whose policy is none of the four).
    runtime::usrwork::FILE_TRANSFER_POLICY get_policy() const;
    // The call's data bytes, their count in *size; null (size untouched) when
    // it carries none.
    const std::uint8_t* get_data(std::uint64_t* size) const;

  private:
    bool check_payload();
    const tirm::runtime::usrwork::request::Payload& payload() const;

    std::int32_t m_api = 0;
    tirm::runtime::usrwork::request::Payload* m_payload = nullptr;
};

}  // namespace tirm::pkg::device
