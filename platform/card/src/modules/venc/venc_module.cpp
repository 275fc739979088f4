// The video encoder module: the encoder library's calls, served from the
// card's encoder (encoder.h). The SVC-T configuration of a channel attribute
// travels as the blob behind it, both ways.

#include <memory>

#include "modules/modules.h"
#include "modules/venc/encoder.h"
#include "modules/video/video.h"
#include "modules/video/video_module.h"
#include "tirm_native/tm_venc.h"

namespace tirm::sim::card_detail {
namespace {

using api = pkg::native::VENC_API;

// Routes each encoder call by its id to a handler that unpacks the request, calls one method of
// the encoder and answers with its status. The calls are bound to that method through served or
// served_in_out, or through one of the hand-written handlers here where a setting's kind, a nested
// frame or a two-way descriptor has to be dealt with. The class adds no data of its own, so what
// has to last between calls lives in the encoder.
class venc_module final
    : public video_frame<venc_module, pkg::native::VENC, encoder, pkg::device::venc_response,
                         pkg::device::venc_request> {
  public:
    explicit venc_module(const module_resources& resources);

  private:
    // A setting of a channel, kept and read back whole.
    template <typename T, encoder::setting Which>
    void set_setting(const params& in, answer& out) {
        // The encoder keeps a setting as plain bytes under the key Which, and T is known only
        // here. The set and the get of one setting must therefore name the same T and the same
        // Which, as TM_VENC_RC_PARAM_T and rc_param do in both of their rows.
        std::int32_t chn = 0;
        T value{};
        // The channel is read before the value, so the request must carry them in that order. The
        // store runs only when both could be read; a request that falls short is answered with
        // k_call_invalid and leaves the channel's earlier setting as it was.
        finish(in, out,
               in.read(&chn, &value) ? state_.store(chn, Which, &value, sizeof(value))
                                     : k_call_invalid);
    }
    // Mirror of set_setting: the request carries just the channel number, and the size of T tells
    // the encoder how many bytes to give back.
    template <typename T, encoder::setting Which>
    void get_setting(const params& in, answer& out) {
        // The value starts out as zeros, and the encoder writes its outputs only on success, so
        // after a refusal it is zeros and not stray stack bytes that finish is handed.
        std::int32_t chn = 0;
        T value{};
        const std::int32_t rc =
            in.read(&chn) ? state_.load(chn, Which, &value, sizeof(value)) : k_call_invalid;
        finish(in, out, rc, &value);
    }

    // The picture of a user frame is encoded like any other.
    void send_frame_ex(const params& in, answer& out) {
        // Only stUserFrame is passed on, to the same encoder method that TM_VENC_SendFrame uses,
        // so the full-queue wait and the picture limit work alike for both calls.
        std::int32_t chn = 0;
        TM_USER_FRAME_INFO_T frame{};
        std::int32_t timeout = 0;
        finish(in, out,
               in.read(&chn, &frame, &timeout) ? state_.send_frame(chn, frame.stUserFrame, timeout)
                                               : k_call_invalid);
    }

    // The caller's descriptor travels too; the card answers its own.
    void get_user_data(const params& in, answer& out) {
        // The descriptor is both input and output here and a blob goes back beside it, so the
        // handler keeps one local for the two directions.
        std::int32_t chn = 0;
        TM_VENC_USR_DATA_T user{};
        std::vector<std::uint8_t> bytes;
        // The status is settled in a statement of its own because C++ doesn't fix the order in
        // which arguments are evaluated. Inside the call to finish, bytes_of(bytes) could be taken
        // while the vector is still empty.
        const std::int32_t rc =
            in.read(&chn, &user) ? state_.get_user_data(chn, &user, &bytes) : k_call_invalid;
        // Reading the request has already filled user with the caller's descriptor, and a refused
        // call doesn't overwrite it. Without this reset the answer would echo the caller's own
        // fields as if they came from the card.
        if (rc != k_call_ok) {
            user = {};
        }
        finish(in, out, rc, &user, bytes_of(bytes));
    }
};

// The table ties each call id to a member function. For the settings, T and Which are independent
// template arguments, so a row that pairs the wrong two still compiles; compare the set row with
// the get row when adding one. TM_VENC_JpegEncodeOneFrame goes through served_in_out since
// jpeg_encode has a single structure that it both reads and fills.
venc_module::venc_module(const module_resources& resources)
    : video_frame(
          resources,
          {
              {api::TM_VENC_Init, &venc_module::served<&encoder::init>},
              {api::TM_VENC_Deinit, &venc_module::served<&encoder::deinit>},
              {api::TM_VENC_CreateChn, &venc_module::served<&encoder::create>},
              {api::TM_VENC_CreateChnEx, &venc_module::served<&encoder::create_any>},
              {api::TM_VENC_DestroyChn, &venc_module::served<&encoder::destroy>},
              {api::TM_VENC_SendFrame, &venc_module::served<&encoder::send_frame>},
              {api::TM_VENC_SendFrameEx, &venc_module::send_frame_ex},
              {api::TM_VENC_SelectGrp, &venc_module::served<&encoder::select>},
              {api::TM_VENC_SelectClearGrp, &venc_module::served<&encoder::group_clear>},
              {api::TM_VENC_SelectGrpAddChn, &venc_module::served<&encoder::group_add>},
              {api::TM_VENC_SelectGrpDeleteChn, &venc_module::served<&encoder::group_delete>},
              {api::TM_VENC_SelectGrpQuery, &venc_module::served<&encoder::group_query>},
              {api::TM_VENC_GetStream, &venc_module::served<&encoder::get_stream>},
              {api::TM_VENC_ReleaseStream, &venc_module::served<&encoder::release_stream>},
              {api::TM_VENC_GetStreamBufInfo, &venc_module::served<&encoder::stream_buf_info>},
              {api::TM_VENC_StartRecvFrame, &venc_module::served<&encoder::start>},
              {api::TM_VENC_StopRecvFrame, &venc_module::served<&encoder::stop>},
              {api::TM_VENC_ResetChn, &venc_module::served<&encoder::reset>},
              {api::TM_VENC_SetRoiAttr, &venc_module::served<&encoder::set_roi>},
              {api::TM_VENC_GetRoiAttr, &venc_module::served<&encoder::get_roi>},
              {api::TM_VENC_SetRcParam,
               &venc_module::set_setting<TM_VENC_RC_PARAM_T, encoder::setting::rc_param>},
              {api::TM_VENC_GetRcParam,
               &venc_module::get_setting<TM_VENC_RC_PARAM_T, encoder::setting::rc_param>},
              {api::TM_VENC_SetModParam, &venc_module::served<&encoder::set_mod_param>},
              {api::TM_VENC_GetModParam, &venc_module::served<&encoder::get_mod_param>},
              {api::TM_VENC_SetVuiParam,
               &venc_module::set_setting<TM_VENC_VUI_PARAM_T, encoder::setting::vui>},
              {api::TM_VENC_GetVuiParam,
               &venc_module::get_setting<TM_VENC_VUI_PARAM_T, encoder::setting::vui>},
              {api::TM_VENC_SetChnAttr, &venc_module::served<&encoder::set_attr>},
              {api::TM_VENC_GetChnAttr, &venc_module::served<&encoder::get_attr>},
              {api::TM_VENC_SetRateJamStrategy,
               &venc_module::set_setting<TM_VENC_RATE_JAM_CFG_T, encoder::setting::rate_jam>},
              {api::TM_VENC_GetRateJamStrategy,
               &venc_module::get_setting<TM_VENC_RATE_JAM_CFG_T, encoder::setting::rate_jam>},
              {api::TM_VENC_SetSuperFrameStrategy,
               &venc_module::set_setting<TM_VENC_SUPERFRAME_CFG_T, encoder::setting::super_frame>},
              {api::TM_VENC_GetSuperFrameStrategy,
               &venc_module::get_setting<TM_VENC_SUPERFRAME_CFG_T, encoder::setting::super_frame>},
              {api::TM_VENC_SetIntraRefresh,
               &venc_module::set_setting<TM_VENC_INTRA_REFRESH_T, encoder::setting::intra_refresh>},
              {api::TM_VENC_GetIntraRefresh,
               &venc_module::get_setting<TM_VENC_INTRA_REFRESH_T, encoder::setting::intra_refresh>},
              {api::TM_VENC_SetUsrData, &venc_module::served<&encoder::set_user_data>},
              {api::TM_VENC_GetUsrData, &venc_module::get_user_data},
              {api::TM_VENC_SetSliceSplit,
               &venc_module::set_setting<TM_VENC_SLICE_SPLIT_T, encoder::setting::slice_split>},
              {api::TM_VENC_GetSliceSplit,
               &venc_module::get_setting<TM_VENC_SLICE_SPLIT_T, encoder::setting::slice_split>},
              {api::TM_VENC_RequestIDR, &venc_module::served<&encoder::request_idr>},
              {api::TM_VENC_QueryStatus, &venc_module::served<&encoder::query>},
              {api::TM_VENC_SetJpegParam,
               &venc_module::set_setting<TM_VENC_JPEG_PARAM_T, encoder::setting::jpeg>},
              {api::TM_VENC_GetJpegParam,
               &venc_module::get_setting<TM_VENC_JPEG_PARAM_T, encoder::setting::jpeg>},
              {api::TM_VENC_JpegEncodeOneFrame,
               &venc_module::served_in_out<TM_JPEG_ENCODE_ONCE_PARAMS_T, &encoder::jpeg_encode>},
          }) {}

}  // namespace

// venc_module sits in the unnamed namespace, so other source files can't name it and get one
// through this function, as a card_module that the caller owns.
std::unique_ptr<card_module> make_venc_module(const module_resources& resources) {
    return std::make_unique<venc_module>(resources);
}

}  // namespace tirm::sim::card_detail
