#pragma once

// The host's native module packages: a request whose envelope carries one
// module's message {api, params}, and the answer that carries the module's
// message back, whose first parameter is the card's 4-byte return code. Every
// module library uses one pair of these, differing only in its module id.

#include <cstdint>
#include <string>
#include <vector>

#include "tirm/native/module/dmadim.pb.h"
#include "tirm/native/module/dsp.pb.h"
#include "tirm/native/module/engine.pb.h"
#include "tirm/native/module/ive.pb.h"
#include "tirm/native/module/ivps.pb.h"
#include "tirm/native/module/sys.pb.h"
#include "tirm/native/module/vdec.pb.h"
#include "tirm/native/module/venc.pb.h"
#include "tirm/native/request.pb.h"
#include "tirm/native/response.pb.h"
#include "tirm/pkg/host/request.h"
#include "tirm/pkg/host/response.h"
#include "tirm/pkg/modules.h"
#include "tirm/pkg/packer.h"
#include "tirm/pkg/svct.h"

namespace tirm::pkg::host {

// A request with the native part selected; parameters reach the module
// message through the packer, which calls append_param.
class native_request : public request {
  public:
    native_request();
    ~native_request() override;

    const tirm::pkg::packer& get_packer() const { return m_packer; }

    // Selects module 0..7 in the native part (Head module, Body message) and
    // returns its message; null for any other id.
    google::protobuf::MessageLite* select(std::uint8_t module);

  protected:
    // Appends one parameter; false at this level, which has no module message.
    virtual bool append_param(const void* data, std::uint64_t size);

    tirm::pkg::packer m_packer;

  private:
    tirm::native::request::Payload* m_native;
};

// An answer that must carry a native part with a Head and the Body message of
// the module its Head names.
class native_response : public response {
  public:
    native_response();
    ~native_response() override;

    bool decode(const void* data, std::uint32_t size) override;
    // The native part of the last decoded answer, null before one decoded.
    const google::protobuf::MessageLite* get_payload() const override;

    virtual bool check_api(std::int32_t api) const;
    virtual std::uint64_t get_param_size(std::int32_t index) const;
    virtual const std::string& get_param(std::int32_t index) const;
    // Copies parameter `index` into dst when it exists and holds exactly size bytes.
    virtual bool get_data(std::int32_t index, void* dst, std::uint64_t size) const;

    bool check_payload() const;

    // The address and length of parameter `index`, owned by this object until it
    // decodes again or goes; false (out untouched) for an index outside the list.
    bool get_array(std::int32_t index, tirm::pkg::array& out) const;

    // Checks that the answer is for `api`, then reads each output in order
    // (values and structures of their exact size, arrays whole).
    template <typename... Outs>
    bool unpack(std::int32_t api, Outs*... outs) {
        if (!check_api(api)) {
            return false;
        }
        if (!tirm::pkg::output_reader<native_response>(*this, m_param_index).read(outs...)) {
            return false;
        }
        m_param_index = 0;
        return true;
    }

    std::uint32_t get_param_index() const { return m_param_index; }

  protected:
    virtual std::int32_t get_param_count() const;
    tirm::native::response::Payload* native_part() const { return m_native; }

  private:
    tirm::native::response::Payload* m_native = nullptr;
    std::uint32_t m_param_index = 0;
};

// The schema's messages of each native module.
template <std::uint8_t Module, typename Request, typename Response>
struct module_messages {
    static constexpr std::uint8_t id = Module;
    using request_message = Request;
    using response_message = Response;
};

using sys_messages = module_messages<native::SYS, ::tirm::native::module::sys::Request,
                                     ::tirm::native::module::sys::Response>;
using vdec_messages = module_messages<native::VDEC, ::tirm::native::module::vdec::Request,
                                      ::tirm::native::module::vdec::Response>;
using venc_messages = module_messages<native::VENC, ::tirm::native::module::venc::Request,
                                      ::tirm::native::module::venc::Response>;
using ivps_messages = module_messages<native::IVPS, ::tirm::native::module::ivps::Request,
                                      ::tirm::native::module::ivps::Response>;
using ive_messages = module_messages<native::IVE, ::tirm::native::module::ive::Request,
                                     ::tirm::native::module::ive::Response>;
using npu_messages = module_messages<native::ENGINE, ::tirm::native::module::engine::Request,
                                     ::tirm::native::module::engine::Response>;
using dmadim_messages = module_messages<native::DMADIM, ::tirm::native::module::dmadim::Request,
                                        ::tirm::native::module::dmadim::Response>;
using dsp_messages = module_messages<native::DSP, ::tirm::native::module::dsp::Request,
                                     ::tirm::native::module::dsp::Response>;

// The request of one module: its message in the envelope, with the command and
// one parameter per argument.
template <typename Messages>
class module_request : public native_request {
  public:
    using message = typename Messages::request_message;
    static constexpr std::uint8_t module_id = Messages::id;

    module_request() : m_message(static_cast<message*>(select(module_id))) {}

    // Sets the command and clears the parameters.
    bool set_api(std::int32_t api) {
        m_message->set_api(static_cast<decltype(m_message->api())>(api));
        m_message->clear_params();
        m_referred = {};
        return true;
    }
    std::int32_t get_api() const { return m_message->api(); }

    // set_api, then every input in order as one parameter.
    template <typename... Args>
    bool pack(std::int32_t api, const Args&... args) {
        return set_api(api) && m_packer.append(args...);
    }

    // Appends bytes as the call's next parameter by reference: they stay where
    // the caller keeps them, which must hold them until the package is
    // encoded, and go into the package behind the envelope, where they decode
    // as that parameter. It is the last one: nothing can be appended after it.
    // Empty bytes are appended as an empty parameter.
    bool refer_param(const tirm::pkg::array& bytes);

    // The package with the referred parameter copied in behind the envelope.
    const std::uint8_t* encode(const head& hd, std::uint32_t& len) override;
    // The package with the referred parameter as the back run, where it lies.
    byte_runs encode_runs(const head& hd) override;

    // The module message, without the referred parameter.
    const message& get_message() const { return *m_message; }

  protected:
    bool append_param(const void* data, std::uint64_t size) override;

  private:
    envelope_level::trailing_bytes referred() const;

    message* m_message;
    tirm::pkg::array m_referred;
};

// The answer of one module: valid only when the native part names this module.
template <typename Messages>
class module_response : public native_response {
  public:
    using message = typename Messages::response_message;
    static constexpr std::uint8_t module_id = Messages::id;

    bool decode(const void* data, std::uint32_t size) override;
    // The module message of the last decoded answer, null before one decoded.
    const google::protobuf::MessageLite* get_payload() const override { return m_message; }

    // The command of the last decoded answer, 0 before one decoded.
    std::int32_t get_api() const;
    bool check_api(std::int32_t api) const override;
    std::uint64_t get_param_size(std::int32_t index) const override;
    const std::string& get_param(std::int32_t index) const override;
    bool get_data(std::int32_t index, void* dst, std::uint64_t size) const override;

  protected:
    std::int32_t get_param_count() const override;

  private:
    // Takes the module message of a decoded native part; false for another module.
    bool select(std::uint8_t module);

    const message* m_message = nullptr;
};

using sys_request = module_request<sys_messages>;
using sys_response = module_response<sys_messages>;
using vdec_request = module_request<vdec_messages>;
using vdec_response = module_response<vdec_messages>;
using ivps_request = module_request<ivps_messages>;
using ivps_response = module_response<ivps_messages>;
using ive_request = module_request<ive_messages>;
using ive_response = module_response<ive_messages>;
using npu_request = module_request<npu_messages>;
using npu_response = module_response<npu_messages>;
using dmadim_request = module_request<dmadim_messages>;
using dmadim_response = module_response<dmadim_messages>;
using dsp_request = module_request<dsp_messages>;
using dsp_response = module_response<dsp_messages>;

// The eight pairs are built once, in the framework library.
extern template class module_request<sys_messages>;
extern template class module_response<sys_messages>;
extern template class module_request<vdec_messages>;
extern template class module_response<vdec_messages>;
extern template class module_request<venc_messages>;
extern template class module_response<venc_messages>;
extern template class module_request<ivps_messages>;
extern template class module_response<ivps_messages>;
extern template class module_request<ive_messages>;
extern template class module_response<ive_messages>;
extern template class module_request<npu_messages>;
extern template class module_response<npu_messages>;
extern template class module_request<dmadim_messages>;
extern template class module_response<dmadim_messages>;
extern template class module_request<dsp_messages>;
extern template class module_response<dsp_messages>;

// The video encoder's call, which also writes the SVC-T GOP blob that follows
// the channel attribute of CreateChn, CreateChnEx and SetChnAttr.
class venc_request : public module_request<venc_messages> {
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

// The video encoder's answer, which also reads the SVC-T GOP blob behind the
// channel attribute of a GetChnAttr answer.
class venc_response : public module_response<venc_messages> {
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

}  // namespace tirm::pkg::host
