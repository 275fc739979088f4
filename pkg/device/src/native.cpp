/*
 * Packs answers to native calls and reads the calls themselves, in two layers. The base classes
 * handle the native part inside the envelope, and the templates on Module add the message of one
 * module. Decoding narrows in that order: envelope, native part, module check, typed message. Both
 * decode methods drop their old pointer first, so nothing from an earlier call survives a refused
 * one. A call's last parameter may stay outside the parsed message, in m_in_place, and the
 * parameter getters then serve it as one more index.
 */
#include "tirm/pkg/device/native.h"

#include <iterator>

#include "tirm/native/request.pb.h"
#include "tirm/native/response.pb.h"
#include "tirm/pkg/envelope.h"
#include "tirm/pkg/native.h"
#include "tirm/pkg/native_params.h"
#include "tirm/request.pb.h"

namespace tirm::pkg::device {

// The packer's lambda holds this, which ties it to the object's address. request::select is named
// in full because native_request::select works through m_native, which this very call is there to
// fill.
native_request::native_request()
    : m_packer([this](const void* data, std::uint64_t size) { return append_param(data, size); }),
      m_native(static_cast<tirm::native::response::Payload*>(request::select(tirm::NATIVE))) {
    // Touching head and body marks both as present, so the answer carries them even when no field
    // in them is set.
    m_native->mutable_head();
    m_native->mutable_body();
}

native_request::~native_request() = default;

google::protobuf::MessageLite* native_request::select(std::uint8_t module) {
    return native_level::select(*m_native, module);
}

// Refuses every parameter: this level has no module message to put one in. module_request supplies
// the version that stores them.
bool native_request::append_param(const void*, std::uint64_t) {
    return false;
}

native_response::native_response() = default;

native_response::~native_response() = default;

bool native_response::decode(const void* data, std::uint32_t size) {
    m_native = nullptr;
    // Each new call is read from its first parameter, even if decoding it then fails.
    m_param_index = 0;
    if (!response::decode(data, size)) {
        return false;
    }
    // A null here means there is no native part to work on, and the test below stops before
    // check_payload sees it.
    m_native = native_level::native_part_of(envelope());
    return m_native != nullptr && check_payload();
}

bool native_response::check_payload() const {
    return native_level::check_payload(m_native);
}

const tirm::native::request::Payload& native_response::native_part() const {
    return native_module_level::or_empty(m_native);
}

const google::protobuf::MessageLite* native_response::get_payload() const {
    return &native_part();
}

// From here to get_data, the answers of a call whose module is not known: no API matches, and
// there are no parameters. module_response replaces them with lookups in its typed message.
bool native_response::check_api(std::int32_t) const {
    return false;
}

std::uint64_t native_response::get_param_size(std::int32_t) const {
    return 0;
}

const std::string& native_response::get_param(std::int32_t) const {
    return native_module_level::no_param();
}

bool native_response::get_data(std::int32_t, void*, std::uint64_t) const {
    return false;
}

template <std::uint8_t Module>
module_request<Module>::module_request()
    : m_message(static_cast<typename module_messages<Module>::answer*>(select(Module))) {}

template <std::uint8_t Module>
module_request<Module>::~module_request() = default;

// Starts a new parameter list, so it has to come before the parameters are appended: after two
// appends, a set_api leaves zero of them.
template <std::uint8_t Module>
bool module_request<Module>::set_api(std::int32_t api) {
    m_message->set_api(static_cast<decltype(m_message->api())>(api));
    m_message->clear_params();
    return true;
}

template <std::uint8_t Module>
bool module_request<Module>::append_param(const void* data, std::uint64_t size) {
    return native_module_level::append_param(*m_message, data, size);
}

template <std::uint8_t Module>
module_response<Module>::module_response() = default;

template <std::uint8_t Module>
module_response<Module>::~module_response() = default;

template <std::uint8_t Module>
bool module_response<Module>::decode(const void* data, std::uint32_t size) {
    m_message = nullptr;
    m_in_place = {};
    // get_param compares sizes only to tell whether its copy is filled. Without this clear, a
    // second call whose in-place data has the same size, say 4096 bytes after 4096, would get the
    // first call's bytes back.
    m_in_place_copy.clear();
    if (!native_response::decode(data, size) ||
        !native_module_level::select(Module, mutable_native_part()->head().module())) {
        return false;
    }
    // The cast holds only because the select above has matched the call's module to Module.
    m_message = static_cast<const typename module_messages<Module>::call*>(
        native_level::mutable_module(mutable_native_part()->mutable_body(), Module));
    return true;
}

template <std::uint8_t Module>
bool module_response<Module>::decode_in_place(const void* data, std::uint32_t size) {
    // The path for this module's parameters, looked up by both the module number and its call
    // type.
    constexpr const auto& path =
        k_module_call_params_path<Module, typename module_messages<Module>::call>;
    // decode runs as the callback and resets m_in_place itself, so the view has to be written
    // after the callback to last.
    return envelope_level::decode_leaving_trailing(
        data, size, path, std::size(path),
        [this](const void* d, std::uint32_t n) { return decode(d, n); }, m_in_place);
}

template <std::uint8_t Module>
const typename module_messages<Module>::call& module_response<Module>::message() const {
    return native_module_level::or_empty(m_message);
}

// The in-place parameter comes right after the parsed ones: with two in the message, indexes 0 and
// 1 are read from it and index 2 from m_in_place. Without in-place data no index matches.
template <std::uint8_t Module>
bool module_response<Module>::in_place(std::int32_t index) const {
    return m_in_place.data != nullptr && index == message().params_size();
}

template <std::uint8_t Module>
const google::protobuf::MessageLite* module_response<Module>::get_payload() const {
    return &message();
}

template <std::uint8_t Module>
std::int32_t module_response<Module>::get_api() const {
    return message().api();
}

template <std::uint8_t Module>
bool module_response<Module>::check_api(std::int32_t api) const {
    return message().api() == api;
}

template <std::uint8_t Module>
std::uint64_t module_response<Module>::get_param_size(std::int32_t index) const {
    // Takes the size from the view, so asking for it does not make get_param build its copy.
    return in_place(index) ? m_in_place.size : get_param(index).size();
}

template <std::uint8_t Module>
const std::string& module_response<Module>::get_param(std::int32_t index) const {
    if (in_place(index)) {
        // Filled on first use and kept, since the caller gets a reference. In-place data of size 0
        // equals the cleared copy and comes back as an empty string.
        if (m_in_place_copy.size() != m_in_place.size) {
            m_in_place_copy.assign(reinterpret_cast<const char*>(m_in_place.data), m_in_place.size);
        }
        return m_in_place_copy;
    }
    return native_module_level::get_param(message(), index);
}

template <std::uint8_t Module>
bool module_response<Module>::get_data(std::int32_t index, void* dst, std::uint64_t size) const {
    return in_place(index)
               ? native_module_level::get_data(index, m_in_place.data, m_in_place.size, dst, size)
               : native_module_level::get_data(message(), index, dst, size);
}

// Hands out the view itself for the in-place parameter, so its bytes must outlive the use of out.
template <std::uint8_t Module>
bool module_response<Module>::get_array(std::int32_t index, tirm::pkg::array& out) const {
    if (in_place(index)) {
        out = m_in_place;
        return true;
    }
    return native_module_level::get_array(message(), index, out);
}

// The template bodies live in this source file, so other sources can link only against the modules
// instantiated here. A new module needs a line in both groups.
template class module_request<native::SYS>;
template class module_request<native::VDEC>;
template class module_request<native::VENC>;
template class module_request<native::IVPS>;
template class module_request<native::IVE>;
template class module_request<native::ENGINE>;
template class module_request<native::DMADIM>;
template class module_request<native::DSP>;
template class module_response<native::SYS>;
template class module_response<native::VDEC>;
template class module_response<native::VENC>;
template class module_response<native::IVPS>;
template class module_response<native::IVE>;
template class module_response<native::ENGINE>;
template class module_response<native::DMADIM>;
template class module_response<native::DSP>;

bool venc_request::serialize_gop_svc_t(const svct::gop_svc_t& svc, std::uint8_t*& data,
                                       std::uint32_t& size) const {
    return svct::serialize_gop_svc_t(svc, data, size);
}

bool venc_response::deserialize_gop_svc_t(const std::uint8_t* data, std::uint32_t size,
                                          svct::gop_svc_t& svc,
                                          std::vector<std::uint8_t>& mem) const {
    return svct::deserialize_gop_svc_t(data, size, svc, mem);
}
}  // namespace tirm::pkg::device
