#include "tirm/pkg/host/runtime.h"

#include "tirm/log.h"
#include "tirm/pkg/modules.h"
#include "tirm/request.pb.h"
#include "tirm/response.pb.h"

namespace tirm::pkg::host {

using tirm::runtime::response::Payload;

runtime_request::runtime_request()
    : m_runtime(static_cast<tirm::runtime::request::Payload*>(request::select(tirm::RUNTIME))) {
    m_runtime->mutable_head();
    m_runtime->mutable_body();
}

runtime_request::~runtime_request() = default;

google::protobuf::MessageLite* runtime_request::select(std::uint8_t module) {
    tirm::runtime::request::Body* body = m_runtime->mutable_body();
    if (module > runtime::USRWORK) {
        TIRM_LOG_ERROR("package", "unknown runtime module {}", module);
        TIRM_ASSERT_LINE("unknown runtime module %d", module);
        return nullptr;
    }
    m_runtime->mutable_head()->set_module(static_cast<runtime::MODULE>(module));
    switch (module) {
        case runtime::SYSTEM:
            return body->mutable_system_payload();
        case runtime::MEMORY:
            return body->mutable_memory_payload();
        case runtime::ENGINE:
            return body->mutable_engine_payload();
        case runtime::P2P:
            return body->mutable_p2p_payload();
        default:
            return body->mutable_usrwork_payload();
    }
}

runtime_response::runtime_response() : m_runtime(&Payload::default_instance()) {}

runtime_response::~runtime_response() = default;

bool runtime_response::decode(const void* data, std::uint32_t size) {
    m_runtime = &Payload::default_instance();
    if (!response::decode(data, size)) {
        return false;
    }
    m_runtime = &envelope().body().runtime_payload();
    return check_payload();
}

bool runtime_response::check_payload() const {
    if (!m_runtime->has_head() || !m_runtime->has_body()) {
        TIRM_LOG_ERROR("package", "check runtime response payload fail, has head {} has body {}",
                       m_runtime->has_head(), m_runtime->has_body());
        return false;
    }
    const tirm::runtime::response::Body& body = m_runtime->body();
    const int module = m_runtime->head().module();
    switch (module) {
        case runtime::SYSTEM:
            return body.has_system_payload();
        case runtime::MEMORY:
            return body.has_memory_payload();
        case runtime::ENGINE:
            return body.has_engine_payload();
        case runtime::P2P:
            return body.has_p2p_payload();
        case runtime::USRWORK:
            return body.has_usrwork_payload();
        default:
            TIRM_LOG_ERROR("package", "unknown runtime module {}", module);
            TIRM_ASSERT_LINE("unknown runtime module %d", module);
            return false;
    }
}

const google::protobuf::MessageLite* runtime_response::get_payload() const {
    return m_runtime;
}

}  // namespace tirm::pkg::host
