#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tirm/pkg/host/runtime.h"

namespace tirm::runtime::usrwork::request {
class Payload;
}
namespace tirm::runtime::usrwork::response {
class Payload;
}

namespace tirm::pkg::host {

// Worker programs on the card and file transfers. Each setter that names an
// API starts the request's body afresh, so a request object reused for
// several calls never carries a field of an earlier call; set_data adds the
// content of the current transfer and is called after transfer_file.
class usrwork_request : public runtime_request {
  public:
    usrwork_request();
    ~usrwork_request() override;

    // dst may be null: the request then carries no destination.
    void transfer_file(const char* src, const char* dst, std::int32_t policy);
    void exec_worker(const std::string& path, const std::vector<std::string>& argv,
                     std::uint32_t exec_param, std::uint32_t port_count,
                     const std::vector<std::uint32_t>& ports);
    void kill_worker(std::uint32_t pid);
    // The bytes are sent only when data is not null and len is not 0.
    void set_worker_send(std::int32_t pid, const void* data, std::uint32_t len,
                         std::int32_t timeout);
    void set_worker_recv(std::int32_t pid, std::int32_t size, std::int32_t timeout);
    // Copies size bytes (none when data is null) and their count; the API is unchanged.
    void set_data(const void* data, std::uint32_t size);

    std::int32_t get_api() const;

  private:
    // Sets the API and empties the body.
    void start(int api);

    tirm::runtime::usrwork::request::Payload* m_payload;
};

class usrwork_response : public runtime_response {
  public:
    usrwork_response();
    ~usrwork_response() override;

    bool decode(const void* data, std::uint32_t size) override;

    // The API of the last answer that passed the check, 0 before.
    std::int32_t get_api() const { return m_api; }
    std::int32_t get_status() const;
    std::uint32_t get_pid() const;
    std::uint32_t get_recvlen() const;
    // The answer's data bytes, their count in *size; null (size untouched) when
    // the answer carries none.
    const std::uint8_t* get_data(std::uint64_t* size) const;

  private:
    bool check_payload();

    const tirm::runtime::usrwork::response::Payload* m_payload;
    std::int32_t m_api = 0;
};

}  // namespace tirm::pkg::host
