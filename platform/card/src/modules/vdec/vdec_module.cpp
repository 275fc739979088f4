// The video decoder module: the decoder library's calls, served from the
// card's decoder (decoder.h). A bit stream travels in the call, behind its
// descriptor.

#include <memory>

#include "modules/modules.h"
#include "modules/vdec/decoder.h"
#include "modules/video/video_module.h"
#include "tirm_native/tm_vdec.h"

namespace tirm::sim::card_detail {
namespace {

using api = pkg::native::VDEC_API;

// Binds the decoder library's calls to one decoder: the base is instantiated with the decoder
// type, and a row of the table pairs a call number with a handler made from a decoder member. The
// class adds no state or logic of its own, so the rules on order, locking and waiting are the
// decoder's. A further call needs a member in the decoder and a row here.
class vdec_module final : public video_frame<vdec_module, pkg::native::VDEC, decoder> {
  public:
    // The members are template arguments, so renaming one in the decoder without changing its row
    // stops the build here. jpeg_decode goes through served_in_out because its single pointer
    // parameter brings the request in and takes the result out, while the pointers of calls such
    // as get_attr are outputs. The pool set comes last because it is meant for the decoder, which
    // keeps a reference to it: the set must outlive the module.
    explicit vdec_module(const module_resources& resources)
        : video_frame(
              resources,
              {
                  {api::TM_VDEC_Init, &vdec_module::served<&decoder::init>},
                  {api::TM_VDEC_Deinit, &vdec_module::served<&decoder::deinit>},
                  {api::TM_VDEC_ExtractStreamHeaderInfo,
                   &vdec_module::served<&decoder::stream_header>},
                  {api::TM_VDEC_CreateGrp, &vdec_module::served<&decoder::create>},
                  {api::TM_VDEC_CreateGrpEx, &vdec_module::served<&decoder::create_any>},
                  {api::TM_VDEC_DestroyGrp, &vdec_module::served<&decoder::destroy>},
                  {api::TM_VDEC_GetGrpAttr, &vdec_module::served<&decoder::get_attr>},
                  {api::TM_VDEC_SetGrpAttr, &vdec_module::served<&decoder::set_attr>},
                  {api::TM_VDEC_StartRecvStream, &vdec_module::served<&decoder::start>},
                  {api::TM_VDEC_StopRecvStream, &vdec_module::served<&decoder::stop>},
                  {api::TM_VDEC_QueryStatus, &vdec_module::served<&decoder::query>},
                  {api::TM_VDEC_ResetGrp, &vdec_module::served<&decoder::reset>},
                  {api::TM_VDEC_SetGrpParam, &vdec_module::served<&decoder::set_param>},
                  {api::TM_VDEC_GetGrpParam, &vdec_module::served<&decoder::get_param>},
                  {api::TM_VDEC_SelectGrp, &vdec_module::served<&decoder::select>},
                  {api::TM_VDEC_SendStream, &vdec_module::served<&decoder::send_stream>},
                  {api::TM_VDEC_GetChnFrame, &vdec_module::served<&decoder::get_frame>},
                  {api::TM_VDEC_ReleaseChnFrame, &vdec_module::served<&decoder::release_frame>},
                  {api::TM_VDEC_GetUserData, &vdec_module::served<&decoder::get_user_data>},
                  {api::TM_VDEC_ReleaseUserData, &vdec_module::served<&decoder::release_user_data>},
                  {api::TM_VDEC_SetUserPic, &vdec_module::served<&decoder::set_user_pic>},
                  {api::TM_VDEC_EnableUserPic, &vdec_module::served<&decoder::enable_user_pic>},
                  {api::TM_VDEC_DisableUserPic, &vdec_module::served<&decoder::disable_user_pic>},
                  {api::TM_VDEC_SetDisplayMode, &vdec_module::served<&decoder::set_display_mode>},
                  {api::TM_VDEC_GetDisplayMode, &vdec_module::served<&decoder::get_display_mode>},
                  {api::TM_VDEC_AttachPool, &vdec_module::served<&decoder::attach_pool>},
                  {api::TM_VDEC_DetachPool, &vdec_module::served<&decoder::detach_pool>},
                  {api::TM_VDEC_EnableChn, &vdec_module::served<&decoder::enable_channel>},
                  {api::TM_VDEC_DisableChn, &vdec_module::served<&decoder::disable_channel>},
                  {api::TM_VDEC_SetChnAttr, &vdec_module::served<&decoder::set_chn_attr>},
                  {api::TM_VDEC_GetChnAttr, &vdec_module::served<&decoder::get_chn_attr>},
                  {api::TM_VDEC_JpegDecodeOneFrame,
                   &vdec_module::served_in_out<TM_VDEC_DEC_ONE_FRM_T, &decoder::jpeg_decode>},
                  {api::TM_VDEC_GetStreamBufInfo, &vdec_module::served<&decoder::stream_buf_info>},
                  {api::TM_VDEC_GetVuiParam, &vdec_module::served<&decoder::vui>},
              },
              resources.pools) {}
};

}  // namespace

// The class sits in an unnamed namespace, so other source files can get one only through this
// function. The caller owns the module. Its decoder gives group memory back when it is destroyed,
// so the card memory must still exist at that moment.
std::unique_ptr<card_module> make_vdec_module(const module_resources& resources) {
    return std::make_unique<vdec_module>(resources);
}

}  // namespace tirm::sim::card_detail
