#pragma once

// The native part steps both ends of the link run the same way: a module call
// (host) or its answer (card) is built with `select`, the other side's is read
// with `check_payload`, and a module message's parameters are appended and
// read with the module-level steps. A side instantiates them with its own
// generated messages (tirm::native::request or tirm::native::response). The
// steps carry the names that the log lines show as their function.

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "tirm/log.h"
#include "tirm/native/module.pb.h"
#include "tirm/pkg/packer.h"
#include "tirm/tirm.pb.h"

namespace google::protobuf {
class MessageLite;
}

namespace tirm::pkg::native_level {

// The body's message of module 0..7; any later value gives the last module's.
template <typename Body>
google::protobuf::MessageLite* mutable_module(Body* body, int module) {
    switch (module) {
        case ::tirm::native::SYS:
            return body->mutable_sys_message();
        case ::tirm::native::VDEC:
            return body->mutable_vdec_message();
        case ::tirm::native::VENC:
            return body->mutable_venc_message();
        case ::tirm::native::IVPS:
            return body->mutable_ivps_message();
        case ::tirm::native::IVE:
            return body->mutable_ive_message();
        case ::tirm::native::ENGINE:
            return body->mutable_engine_message();
        case ::tirm::native::DMADIM:
            return body->mutable_dmadim_message();
        default:
            return body->mutable_dsp_message();
    }
}

// The native part of a decoded envelope; null when it carries the other part.
template <typename Envelope>
auto* native_part_of(Envelope& envelope) {
    return envelope.head().module() == tirm::NATIVE
               ? envelope.mutable_body()->mutable_native_payload()
               : nullptr;
}

// Names module 0..7 in the part's Head and gives its message in the Body; null
// for any other value.
template <typename Part>
google::protobuf::MessageLite* select(Part& part, std::uint8_t module) {
    if (module > ::tirm::native::DSP) {
        TIRM_LOG_ERROR("package", "unknown native module {}", module);
        TIRM_ASSERT_LINE("unknown native module %d", module);
        return nullptr;
    }
    part.mutable_head()->set_module(static_cast<::tirm::native::MODULE>(module));
    return mutable_module(part.mutable_body(), module);
}

// The part must be there with its Head and Body, and the Body must carry the
// message of the module its Head names.
template <typename Part>
bool check_payload(const Part* part) {
    if (part == nullptr) {
        TIRM_LOG_ERROR("package", "native response payload is nil");
        return false;
    }
    if (!part->has_head() || !part->has_body()) {
        TIRM_LOG_ERROR("package", "check native response payload fail, has head {} has body {}",
                       part->has_head(), part->has_body());
        return false;
    }
    const auto& body = part->body();
    const int module = part->head().module();
    switch (module) {
        case ::tirm::native::SYS:
            return body.has_sys_message();
        case ::tirm::native::VDEC:
            return body.has_vdec_message();
        case ::tirm::native::VENC:
            return body.has_venc_message();
        case ::tirm::native::IVPS:
            return body.has_ivps_message();
        case ::tirm::native::IVE:
            return body.has_ive_message();
        case ::tirm::native::ENGINE:
            return body.has_engine_message();
        case ::tirm::native::DMADIM:
            return body.has_dmadim_message();
        case ::tirm::native::DSP:
            return body.has_dsp_message();
        default:
            TIRM_LOG_ERROR("package", "unknown native module {}", module);
            TIRM_ASSERT_LINE("unknown native module %d", module);
            return false;
    }
}

}  // namespace tirm::pkg::native_level

// The same steps one level down, on the module message the native part carries.
namespace tirm::pkg::native_module_level {

// The message of the last decoded package, an empty one before.
template <typename Message>
const Message& or_empty(const Message* message) {
    return message != nullptr ? *message : Message::default_instance();
}

// True when the part names the module the class stands for.
inline bool select(int expected, int module) {
    if (module == expected) {
        return true;
    }
    TIRM_ASSERT_LINE("invalid native module %d", module);
    return false;
}

// Appends one parameter; a run that is not there or that no package can carry
// is refused.
template <typename Message>
bool append_param(Message& message, const void* data, std::uint64_t size) {
    if ((data == nullptr && size != 0) || size > static_cast<std::uint64_t>(INT_MAX)) {
        TIRM_LOG_ERROR("package", "parameter of {} bytes refused", size);
        return false;
    }
    if (size == 0) {
        message.add_params();
    } else {
        message.add_params(data, static_cast<std::size_t>(size));
    }
    return true;
}

// The parameter of an index outside the parameters: protobuf's own empty
// string, made before any library of the system loads, not on first use.
inline const std::string& no_param() {
    return ::google::protobuf::internal::GetEmptyStringAlreadyInited();
}

// Parameter `index`, an empty string for an index outside the parameters.
template <typename Message>
const std::string& get_param(const Message& message, std::int32_t index) {
    return index >= 0 && index < message.params_size() ? message.params(index) : no_param();
}

// Copies parameter `index`, the param_size bytes at param, into dst when it
// holds exactly size bytes: the read of a parameter already found, wherever it
// is kept. A get_data of its own, so that its assertion line names get_data.
inline bool get_data(std::int32_t index, const void* param, std::size_t param_size, void* dst,
                     std::uint64_t size) {
    if (param_size != size) {
        TIRM_ASSERT_LINE("param %d size %zd is not equal to %zd", index, param_size,
                         static_cast<std::size_t>(size));
        return false;
    }
    if (size != 0) {
        if (dst == nullptr) {
            return false;
        }
        std::memcpy(dst, param, param_size);
    }
    return true;
}

// Copies parameter `index` into dst when it exists and holds exactly size bytes.
template <typename Message>
bool get_data(const Message& message, std::int32_t index, void* dst, std::uint64_t size) {
    const std::int32_t count = message.params_size();
    if (index < 0 || index >= count) {
        TIRM_ASSERT_LINE("index %d exceed param count %d", index, count);
        return false;
    }
    const std::string& param = message.params(index);
    return get_data(index, param.data(), param.size(), dst, size);
}

// The address and length of parameter `index`, without a copy; false with out
// untouched for an index outside the parameters.
template <typename Message>
bool get_array(const Message& message, std::int32_t index, array& out) {
    if (index < 0 || index >= message.params_size()) {
        return false;
    }
    const std::string& param = message.params(index);
    out.data = reinterpret_cast<const std::uint8_t*>(param.data());
    out.size = static_cast<std::uint32_t>(param.size());
    return true;
}

}  // namespace tirm::pkg::native_module_level
