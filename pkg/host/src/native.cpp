/*
 * Packs native calls into requests and unpacks their answers, with one template pair shared by the
 * modules instantiated at the end. Parameters go in order into the module's message; the last may
 * instead be referred to, so that its bytes are joined on only when the package is encoded. On the
 * way back, native_response::decode finds and checks the native part, then module_response::decode
 * picks the module's message from it. The base classes hold no module message, so their parameter
 * methods report nothing, and the templates supply working ones.
 */
#include "tirm/pkg/host/native.h"

#include <iterator>

#include "tirm/pkg/envelope.h"
#include "tirm/pkg/native.h"
#include "tirm/pkg/native_params.h"
#include "tirm/request.pb.h"
#include "tirm/response.pb.h"

namespace tirm::pkg::host {

// ---------------------------------------------------------------- requests

native_request::native_request()
    : m_packer([this](const void* data, std::uint64_t size) { return append_param(data, size); }),
      m_native(static_cast<tirm::native::request::Payload*>(request::select(tirm::NATIVE))) {
    m_native->mutable_head();
    m_native->mutable_body();
}

native_request::~native_request() = default;

google::protobuf::MessageLite* native_request::select(std::uint8_t module) {
    return native_level::select(*m_native, module);
}

// Refuses, because a plain native request has no module message to store a parameter in.
bool native_request::append_param(const void* data, std::uint64_t size) {
    return false;
}

template <typename Messages>
bool module_request<Messages>::append_param(const void* data, std::uint64_t size) {
    // A referred parameter is joined on behind the rest of the message, so it has to stay the last
    // one; a parameter added later would lose its place in the order.
    if (m_referred.size != 0) {
        TIRM_LOG_ERROR("package", "parameter of {} bytes after the referred one refused", size);
        return false;
    }
    return native_module_level::append_param(*m_message, data, size);
}

// Keeps only the pointer and size, which saves a copy of a large parameter. The caller's memory
// must therefore stay valid and unchanged until the package has been encoded.
template <typename Messages>
bool module_request<Messages>::refer_param(const tirm::pkg::array& bytes) {
    // Empty bytes gain nothing from referring and are appended. A second reference also goes to
    // append_param, which refuses it: after 4096 referred bytes, a further 16 return false and the
    // first reference stays.
    if (bytes.size == 0 || m_referred.size != 0) {
        return append_param(bytes.data, bytes.size);
    }
    if (bytes.data == nullptr) {
        TIRM_LOG_ERROR("package", "parameter of {} bytes refused", bytes.size);
        return false;
    }
    m_referred = bytes;
    return true;
}

template <typename Messages>
envelope_level::trailing_bytes module_request<Messages>::referred() const {
    // The path leads to the params field of this module's message inside the envelope and is fixed
    // at compile time for each Messages type. With nothing referred, the size passed on is 0.
    constexpr const auto& path = k_module_call_params_path<module_id, message>;
    return {path, std::size(path), m_referred.data, m_referred.size};
}

template <typename Messages>
const std::uint8_t* module_request<Messages>::encode(const head& hd, std::uint32_t& len) {
    return encode_with_trailing(hd, len, referred());
}

template <typename Messages>
byte_runs module_request<Messages>::encode_runs(const head& hd) {
    return encode_runs_with_trailing(hd, referred());
}

// ---------------------------------------------------------------- answers

native_response::native_response() = default;

native_response::~native_response() = default;

bool native_response::decode(const void* data, std::uint32_t size) {
    // Nothing of an earlier answer stays reachable once a new one is being read.
    m_native = nullptr;
    m_param_index = 0;
    if (!response::decode(data, size)) {
        return false;
    }
    m_native = native_level::native_part_of(envelope());
    // check_payload reads m_native, so the member is set before the check and taken back if it
    // fails. Non-null thus means a checked answer.
    if (m_native == nullptr || !check_payload()) {
        m_native = nullptr;
        return false;
    }
    return true;
}

bool native_response::check_payload() const {
    return native_level::check_payload(m_native);
}

const google::protobuf::MessageLite* native_response::get_payload() const {
    return m_native;
}

bool native_response::check_api(std::int32_t api) const {
    return false;
}

// This and the other parameter getters of the base give the result for no parameters, whatever the
// index.
std::uint64_t native_response::get_param_size(std::int32_t index) const {
    return 0;
}

const std::string& native_response::get_param(std::int32_t index) const {
    return native_module_level::no_param();
}

bool native_response::get_data(std::int32_t index, void* dst, std::uint64_t size) const {
    return false;
}

std::int32_t native_response::get_param_count() const {
    return 0;
}

// Lends the parameter without copying it: out points into this response and is good only until the
// next decode or destruction. A bad index returns false and leaves out untouched; an empty
// parameter succeeds with size 0.
bool native_response::get_array(std::int32_t index, tirm::pkg::array& out) const {
    if (index < 0 || index >= get_param_count()) {
        return false;
    }
    const std::string& param = get_param(index);
    out.data = reinterpret_cast<const std::uint8_t*>(param.data());
    out.size = static_cast<std::uint32_t>(get_param_size(index));
    return true;
}

template <typename Messages>
bool module_response<Messages>::decode(const void* data, std::uint32_t size) {
    // Cleared first, because the old pointer leads into the previous answer and either step below
    // may fail.
    m_message = nullptr;
    if (!native_response::decode(data, size)) {
        return false;
    }
    return select(static_cast<std::uint8_t>(native_part()->head().module()));
}

template <typename Messages>
bool module_response<Messages>::select(std::uint8_t module) {
    // An answer from another module fails here with m_message still null, so the getters act as if
    // there were no answer.
    if (!native_module_level::select(module_id, module)) {
        return false;
    }
    m_message = static_cast<const message*>(
        native_level::mutable_module(native_part()->mutable_body(), module_id));
    return true;
}

template <typename Messages>
std::int32_t module_response<Messages>::get_api() const {
    // or_empty lets the getter work without a decoded answer.
    return native_module_level::or_empty(m_message).api();
}

template <typename Messages>
bool module_response<Messages>::check_api(std::int32_t api) const {
    // Tests for null itself and does not use or_empty, since the default API of an empty message
    // could equal the one asked for.
    return m_message != nullptr && m_message->api() == api;
}

template <typename Messages>
std::int32_t module_response<Messages>::get_param_count() const {
    return m_message != nullptr ? m_message->params_size() : 0;
}

template <typename Messages>
std::uint64_t module_response<Messages>::get_param_size(std::int32_t index) const {
    return get_param(index).size();
}

template <typename Messages>
const std::string& module_response<Messages>::get_param(std::int32_t index) const {
    return native_module_level::get_param(native_module_level::or_empty(m_message), index);
}

template <typename Messages>
bool module_response<Messages>::get_data(std::int32_t index, void* dst, std::uint64_t size) const {
    return native_module_level::get_data(native_module_level::or_empty(m_message), index, dst,
                                         size);
}

// The template members are defined in this source only, so each message set used elsewhere must be
// instantiated here, request and response both, or linking fails.
template class module_request<sys_messages>;
template class module_response<sys_messages>;
template class module_request<vdec_messages>;
template class module_response<vdec_messages>;
template class module_request<venc_messages>;
template class module_response<venc_messages>;
template class module_request<ivps_messages>;
template class module_response<ivps_messages>;
template class module_request<ive_messages>;
template class module_response<ive_messages>;
template class module_request<npu_messages>;
template class module_response<npu_messages>;
template class module_request<dmadim_messages>;
template class module_response<dmadim_messages>;
template class module_request<dsp_messages>;
template class module_response<dsp_messages>;
// A pure forward that touches no state of the request; how data is allocated and who releases it
// is decided by the svct function.
bool venc_request::serialize_gop_svc_t(const svct::gop_svc_t& svc, std::uint8_t*& data,
                                       std::uint32_t& size) const {
    return svct::serialize_gop_svc_t(svc, data, size);
}

bool venc_response::deserialize_gop_svc_t(const std::uint8_t* data, std::uint32_t size,
                                          svct::gop_svc_t& svc,
                                          std::vector<std::uint8_t>& mem) const {
    return svct::deserialize_gop_svc_t(data, size, svc, mem);
}

}  // namespace tirm::pkg::host
