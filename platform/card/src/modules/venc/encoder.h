#pragma once

// The card's video and JPEG encoder: its channels with their attributes (the
// SVC-T configuration included) and settings, the pictures they take from card
// memory and the streams they give back in card memory, their user data, and
// the selection groups over them. What a stream holds is fixed in
// tirm/sim/video.h.
//
// Every operation is safe to call from any stream worker at the same time and
// returns a card status (video.h); outputs are written only on success. A
// channel keeps at most its out depth of streams, fetched or not, until they
// are released; a picture that finds the queue full waits for its time-out.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "memory/memory.h"
#include "modules/video/video.h"
#include "tirm/pkg/packer.h"
#include "tirm/pkg/svct.h"
#include "tirm_native/tm_venc.h"

namespace tirm::sim::card_detail {

class encoder {
  public:
    // The settings a channel keeps as they were set, each of its structure's size.
    enum class setting { rc_param, vui, rate_jam, super_frame, intra_refresh, slice_split, jpeg };

    // Streams a channel keeps when its attribute names no depth, and the most.
    static constexpr std::uint32_t k_default_depth = 4;
    static constexpr std::uint32_t k_max_depth = 64;
    // The most user data a channel takes.
    static constexpr std::uint32_t k_max_user_data = 4096;

    explicit encoder(card_memory& memory) : memory_(memory) {}
    ~encoder();  // gives back the memory of every stream
    encoder(const encoder&) = delete;
    encoder& operator=(const encoder&) = delete;

    // Starts the module (once; a second start is refused) and stops it, ending
    // every channel and group.
    std::int32_t init(const TM_VENC_MOD_ATTR_T& attr);
    std::int32_t deinit();

    // Channels. An SVC-T attribute needs its configuration's blob, which the
    // card keeps as its own; GetChnAttr gives it back as a new blob.
    std::int32_t create(std::int32_t chn, const TM_VENC_CHN_ATTR_T& attr, const pkg::array& svct);
    std::int32_t create_any(const TM_VENC_CHN_ATTR_T& attr, const pkg::array& svct,
                            std::int32_t* chn);
    std::int32_t destroy(std::int32_t chn);  // a channel that takes pictures is busy
    std::int32_t set_attr(std::int32_t chn, const TM_VENC_CHN_ATTR_T& attr, const pkg::array& svct);
    std::int32_t get_attr(std::int32_t chn, TM_VENC_CHN_ATTR_T* attr,
                          std::vector<std::uint8_t>* svct) const;
    std::int32_t start(std::int32_t chn, const TM_VENC_RECV_PIC_PARAM_T& param);
    std::int32_t stop(std::int32_t chn);
    std::int32_t reset(
        std::int32_t chn);  // drops its streams; a channel that takes pictures is busy
    // The next picture is an IDR picture, asked for at once or not.
    std::int32_t request_idr(std::int32_t chn, std::int32_t instant);
    std::int32_t query(std::int32_t chn, TM_VENC_CHN_STATUS_T* status) const;

    // Pictures in, streams out.
    std::int32_t send_frame(std::int32_t chn, const TM_VIDEO_FRAME_INFO_T& frame,
                            std::int32_t timeout_ms);
    std::int32_t get_stream(std::int32_t chn, std::int32_t timeout_ms, TM_VENC_STREAM_T* stream);
    std::int32_t release_stream(std::int32_t chn, const TM_VENC_STREAM_T& stream);
    std::int32_t stream_buf_info(std::int32_t chn, TM_VENC_STREAM_BUF_INFO_T* info) const;
    // One picture encoded into the caller's card buffer, without a channel.
    std::int32_t jpeg_encode(TM_JPEG_ENCODE_ONCE_PARAMS_T* params);

    // Settings read back as they were set (zeros before).
    std::int32_t set_roi(std::int32_t chn, const TM_VENC_ROI_ATTR_T& roi);
    std::int32_t get_roi(std::int32_t chn, std::uint32_t index, TM_VENC_ROI_ATTR_T* roi) const;
    std::int32_t store(std::int32_t chn, setting which, const void* value, std::size_t size);
    std::int32_t load(std::int32_t chn, setting which, void* value, std::size_t size) const;
    std::int32_t set_mod_param(std::uint32_t type, const TM_VENC_MOD_PARAM_T& param);
    std::int32_t get_mod_param(std::uint32_t type, TM_VENC_MOD_PARAM_T* param) const;

    // User data: kept until replaced (no bytes clear it) and put into the next
    // stream of the channel.
    std::int32_t set_user_data(std::int32_t chn, const TM_VENC_USR_DATA_T& user,
                               const pkg::array& bytes);
    std::int32_t get_user_data(std::int32_t chn, TM_VENC_USR_DATA_T* user,
                               std::vector<std::uint8_t>* bytes) const;

    // Selection groups of channels.
    std::int32_t group_add(std::int32_t grp, std::int32_t chn);
    std::int32_t group_delete(std::int32_t grp, std::int32_t chn);
    std::int32_t group_clear(std::int32_t grp);
    std::int32_t group_query(std::int32_t grp, TM_VENC_SELECT_GRP_PARAM_T* param) const;
    // Waits for streams on any channel of the group.
    std::int32_t select(std::int32_t grp, std::int32_t timeout_ms, TM_CHN_STREAM_STATUS_T* status);

  private:
    struct stream_record {
        std::uint64_t address = 0;
        TM_VENC_STREAM_T info{};
    };
    struct channel {
        std::uint64_t serial = 0;  // tells a channel from a later one of the same number
        TM_VENC_CHN_ATTR_T attr{};
        std::vector<std::uint8_t> svct_memory;  // the SVC-T table the attribute points at
        bool receiving = false;
        std::int32_t pictures_left = -1;  // -1: no limit
        std::uint64_t encoded = 0;
        bool idr_requested = false;
        std::deque<stream_record> pending;  // not fetched yet
        std::vector<stream_record> held;    // fetched, not released
        std::array<TM_VENC_ROI_ATTR_T, TM_VENC_MAX_ROI_NUM> roi{};
        std::map<setting, std::vector<std::uint8_t>> settings;
        std::vector<std::uint8_t> user_data;
        std::uint32_t user_data_seq = 0;
        bool user_data_unsent = false;
    };

    std::int32_t channel_of(std::int32_t chn, channel** out);
    std::int32_t channel_of(std::int32_t chn, const channel** out) const;
    // Runs f(channel) with the encoder locked; the look-up's status when there
    // is no such channel.
    template <typename F>
    std::int32_t with_channel(std::int32_t chn, F&& f);
    template <typename F>
    std::int32_t with_channel(std::int32_t chn, F&& f) const;
    std::int32_t adopt_attr(channel& c, const TM_VENC_CHN_ATTR_T& attr, const pkg::array& svct);
    std::uint32_t depth(const channel& c) const;
    std::int32_t make_channel(std::int32_t chn, const TM_VENC_CHN_ATTR_T& attr,
                              const pkg::array& svct);
    void drop_streams(channel& c);
    std::int32_t encode(std::int32_t chn, channel& c, const video::frame& frame,
                        const std::vector<std::uint8_t>& picture);
    // The stream in a new card allocation; 0 when there is no room.
    std::uint64_t place(const std::vector<std::uint8_t>& stream);

    card_memory& memory_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool initialised_ = false;
    std::uint32_t max_channels_ = TM_VENC_MAX_CHN_NUM;
    std::uint64_t next_serial_ = 1;
    std::uint64_t jpeg_pictures_ = 0;
    std::map<std::int32_t, channel> channels_;
    std::array<std::set<std::int32_t>, TM_VENC_MAX_GRP_NUM> groups_;
    std::array<TM_VENC_MOD_PARAM_T, TM_VENC_TYPE_COUNT> mod_params_{};
};

}  // namespace tirm::sim::card_detail
