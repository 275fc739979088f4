#pragma once

#include <cstdint>

#include "tirm/pkg/device/request.h"
#include "tirm/pkg/device/response.h"

namespace tirm::runtime::request {
class Payload;
}
namespace tirm::runtime::response {
class Payload;
}

namespace tirm::pkg::device {

// Common base of the runtime answer kinds: the envelope carries the runtime part.
class runtime_request : public request {
  public:
    runtime_request();
    ~runtime_request() override;

    // Selects the module payload inside the runtime part: 0 system, 1 memory,
    // 2 engine, 3 p2p, 4 user worker; any other value gives null.
    google::protobuf::MessageLite* select(std::uint8_t module);

  private:
    tirm::runtime::response::Payload* m_runtime;
};

// Common base of the runtime request kinds: the call must carry a runtime
// part whose Head names a known module that its Body carries.
class runtime_response : public response {
  public:
    runtime_response();
    ~runtime_response() override;

    bool decode(const void* data, std::uint32_t size) override;
    // The runtime part of the last decoded call.
    const google::protobuf::MessageLite* get_payload() const override;

  protected:
    // An empty part before a decode reached it.
    const tirm::runtime::request::Payload& runtime_part() const;
    // Null before a decode reached it.
    tirm::runtime::request::Payload* mutable_runtime_part() { return m_runtime; }

  private:
    bool check_payload() const;

    tirm::runtime::request::Payload* m_runtime = nullptr;
};

}  // namespace tirm::pkg::device
