#pragma once

// The card's side of the native module packages: the module response classes
// decode a host's module call and hand out its command and raw parameters;
// the module request classes build the answer, whose first parameter is the
// card's 4-byte return code.

#include <cstdint>
#include <string>
#include <vector>

#include "tirm/pkg/device/request.h"
#include "tirm/pkg/device/response.h"
#include "tirm/pkg/modules.h"
#include "tirm/pkg/packer.h"
#include "tirm/pkg/svct.h"

namespace tirm::native::request {
class Payload;
}
namespace tirm::native::response {
class Payload;
}

namespace tirm::pkg::device {

// The module messages of each native module: the host's call and the card's answer.
template <std::uint8_t Module>
struct module_messages;
template <>
struct module_messages<native::SYS> {
    using call = tirm::native::module::sys::Request;
    using answer = tirm::native::module::sys::Response;
};
template <>
struct module_messages<native::VDEC> {
    using call = tirm::native::module::vdec::Request;
    using answer = tirm::native::module::vdec::Response;
};
template <>
struct module_messages<native::VENC> {
    using call = tirm::native::module::venc::Request;
    using answer = tirm::native::module::venc::Response;
};
template <>
struct module_messages<native::IVPS> {
    using call = tirm::native::module::ivps::Request;
    using answer = tirm::native::module::ivps::Response;
};
template <>
struct module_messages<native::IVE> {
    using call = tirm::native::module::ive::Request;
    using answer = tirm::native::module::ive::Response;
};
template <>
struct module_messages<native::ENGINE> {
    using call = tirm::native::module::engine::Request;
    using answer = tirm::native::module::engine::Response;
};
template <>
struct module_messages<native::DMADIM> {
    using call = tirm::native::module::dmadim::Request;
    using answer = tirm::native::module::dmadim::Response;
};
template <>
struct module_messages<native::DSP> {
    using call = tirm::native::module::dsp::Request;
    using answer = tirm::native::module::dsp::Response;
};

// The answer to a module call: the envelope carries the native part.
class native_request : public request {
  public:
    native_request();
    ~native_request() override;

    // Selects the module message of the native part: 0 to 7 give that
    // module's answer message; any other value gives null.
    google::protobuf::MessageLite* select(std::uint8_t module);

  protected:
    // Appends one parameter to the module message; false at this level.
    virtual bool append_param(const void* data, std::uint64_t size);

    // Bound to append_param.
    tirm::pkg::packer m_packer;

  private:
    tirm::native::response::Payload* m_native;
};

// A host's module call: decode checks that the native part names a module its
// body carries.
class native_response : public response {
  public:
    native_response();
    ~native_response() override;

    bool decode(const void* data, std::uint32_t size) override;
    // The native part of the last decoded call.
    const google::protobuf::MessageLite* get_payload() const override;
    bool check_payload() const;

    virtual bool check_api(std::int32_t api) const;
    virtual std::uint64_t get_param_size(std::int32_t index) const;
    virtual const std::string& get_param(std::int32_t index) const;
    // Copies parameter index into dst when its length is size.
    virtual bool get_data(std::int32_t index, void* dst, std::uint64_t size) const;

  protected:
    const tirm::native::request::Payload& native_part() const;
    tirm::native::request::Payload* mutable_native_part() { return m_native; }
    // The parameter unpack reads next.
    std::uint32_t m_param_index = 0;

  private:
    tirm::native::request::Payload* m_native = nullptr;
};

// The answer to one module's call.
template <std::uint8_t Module>
class module_request : public native_request {
  public:
    module_request();
    ~module_request() override;

    // Sets the command and empties the parameters.
    bool set_api(std::int32_t api);
    // set_api, then each value as one parameter: the return code first, then
    // the results in the order the host reads them.
    template <typename... Args>
    bool pack(std::int32_t api, const Args&... args) {
        return set_api(api) && m_packer.append(args...);
    }

  protected:
    bool append_param(const void* data, std::uint64_t size) override;

  private:
    typename module_messages<Module>::answer* m_message;
};

// One module's call as the host sent it.
template <std::uint8_t Module>
class module_response : public native_response {
  public:
    module_response();
    ~module_response() override;

    bool decode(const void* data, std::uint32_t size) override;
    // As decode, but a last parameter the host sent behind the envelope (see
    // tirm/pkg/native_params.h) stays where it lies in the package, which must
    // outlive this call's reading: it is read as one more parameter after those
    // the message holds. A package built any other way decodes as decode does.
    bool decode_in_place(const void* data, std::uint32_t size);
    // The module message of the last decoded call.
    const google::protobuf::MessageLite* get_payload() const override;

    std::int32_t get_api() const;
    bool check_api(std::int32_t api) const override;
    std::uint64_t get_param_size(std::int32_t index) const override;
    // An empty string for an index outside the parameters.
    const std::string& get_param(std::int32_t index) const override;
    bool get_data(std::int32_t index, void* dst, std::uint64_t size) const override;
    // The address and length of parameter index, without a copy; false with
    // out untouched for an index outside the parameters.
    bool get_array(std::int32_t index, tirm::pkg::array& out) const;

    // Checks the command, then reads one parameter into each output in order
    // (an array output takes the parameter whole, through get_array). The
    // first failure ends with false, leaving the read position where it
    // stopped; after a full read the position goes back to the first parameter.
    template <typename... Outputs>
    bool unpack(std::int32_t api, Outputs*... outputs) {
        if (!check_api(api) ||
            !tirm::pkg::output_reader<module_response>(*this, m_param_index).read(outputs...)) {
            return false;
        }
        m_param_index = 0;
        return true;
    }

  private:
    const typename module_messages<Module>::call& message() const;
    // True when index names the parameter left in place.
    bool in_place(std::int32_t index) const;

    const typename module_messages<Module>::call* m_message = nullptr;
    // The last parameter where it lies in the package, when decoded in place.
    array m_in_place;
    // The parameter left in place, copied when it is asked for as a string.
    mutable std::string m_in_place_copy;
};

extern template class module_request<native::SYS>;
extern template class module_request<native::VDEC>;
extern template class module_request<native::VENC>;
extern template class module_request<native::IVPS>;
extern template class module_request<native::IVE>;
extern template class module_request<native::ENGINE>;
extern template class module_request<native::DMADIM>;
extern template class module_request<native::DSP>;
extern template class module_response<native::SYS>;
extern template class module_response<native::VDEC>;
extern template class module_response<native::VENC>;
extern template class module_response<native::IVPS>;
extern template class module_response<native::IVE>;
extern template class module_response<native::ENGINE>;
extern template class module_response<native::DMADIM>;
extern template class module_response<native::DSP>;

using sys_request = module_request<native::SYS>;
using sys_response = module_response<native::SYS>;
using vdec_request = module_request<native::VDEC>;
using vdec_response = module_response<native::VDEC>;
using ivps_request = module_request<native::IVPS>;
using ivps_response = module_response<native::IVPS>;
using ive_request = module_request<native::IVE>;
using ive_response = module_response<native::IVE>;
using npu_request = module_request<native::ENGINE>;
using npu_response = module_response<native::ENGINE>;
using dmadim_request = module_request<native::DMADIM>;
using dmadim_response = module_response<native::DMADIM>;
using dsp_request = module_request<native::DSP>;
using dsp_response = module_response<native::DSP>;

// The video encoder's answer, which also writes the SVC-T GOP blob that goes
// behind the channel attribute of a GetChnAttr answer.
class venc_request : public module_request<native::VENC> {
  public:
    // The blob in a new allocation that the caller frees with free().
    bool serialize_gop_svc_t(const svct::gop_svc_t& svc, std::uint8_t*& data,
                             std::uint32_t& size) const;
    // The same for the chip's SVC-T member, into a byte run's data and size.
    template <typename Svc>
    bool serialize_gop_svc_t(const Svc& svc, const std::uint8_t*& data, std::uint32_t& size) const {
        return svct::serialize_chip_gop_svc_t(svc, data, size);
    }
};

// The video encoder's call, which also reads the SVC-T GOP blob that follows
// the channel attribute of CreateChn, CreateChnEx and SetChnAttr.
class venc_response : public module_response<native::VENC> {
  public:
    // Rebuilds the string table into mem and points svc at it.
    bool deserialize_gop_svc_t(const std::uint8_t* data, std::uint32_t size, svct::gop_svc_t& svc,
                               std::vector<std::uint8_t>& mem) const;
    // The same into the chip's SVC-T member.
    template <typename Svc>
    bool deserialize_gop_svc_t(const std::uint8_t* data, std::uint32_t size, Svc& svc,
                               std::vector<std::uint8_t>& mem) const {
        return svct::deserialize_chip_gop_svc_t(data, size, svc, mem);
    }
};

}  // namespace tirm::pkg::device
