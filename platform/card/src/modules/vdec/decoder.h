#pragma once

// The card's video and JPEG decoder: its groups with their attributes,
// parameters and output channels, the bit streams they take (each decoded as
// it arrives, at most the group's stream buffer size) and the pictures they
// give back in card memory, the user data found in the streams, and the
// selection over all groups. How a stream becomes a picture is fixed in
// tirm/sim/video.h.
//
// Every operation is safe to call from any stream worker at the same time and
// returns a card status (video.h); outputs are written only on success. A
// channel keeps at most the group's frame count of pictures, fetched or not,
// until they are released; when it is full a stream waits for its time-out
// (playback) or the channel's oldest picture not yet fetched is dropped
// (preview). A stream is counted, and its user data kept, only when the group
// takes it.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "memory/memory.h"
#include "modules/sys/pools.h"
#include "modules/video/video.h"
#include "tirm/pkg/packer.h"
#include "tirm_native/tm_vdec.h"

namespace tirm::sim::card_detail {

class decoder {
  public:
    // The most groups a module attribute may ask for (the library's default).
    static constexpr std::uint32_t k_max_groups = TM_VDEC_MAX_GRP_NUM + 1;
    // A group's stream buffer and frame count when its attribute names none, and the most.
    static constexpr std::uint32_t k_default_stream_buffer = 1 << 20;
    static constexpr std::uint32_t k_default_frames = 4;
    static constexpr std::uint32_t k_max_frames = 32;
    // User data a group keeps before it drops the oldest.
    static constexpr std::size_t k_max_user_data = 16;

    // A channel takes pictures from a pool among the live pools only.
    decoder(card_memory& memory, const pool_ids& pools) : memory_(memory), pools_(pools) {}
    ~decoder();  // gives back the memory of every group
    decoder(const decoder&) = delete;
    decoder& operator=(const decoder&) = delete;

    std::int32_t init(const TM_VDEC_MOD_ATTR_T& attr);
    std::int32_t deinit();

    // Groups. A group that takes streams is busy for destruction, reset and
    // a new attribute.
    std::int32_t create(std::int32_t grp, const TM_VDEC_GRP_ATTR_T& attr);
    std::int32_t create_any(const TM_VDEC_GRP_ATTR_T& attr, std::int32_t* grp);
    std::int32_t destroy(std::int32_t grp);
    std::int32_t set_attr(std::int32_t grp, const TM_VDEC_GRP_ATTR_T& attr);
    std::int32_t get_attr(std::int32_t grp, TM_VDEC_GRP_ATTR_T* attr) const;
    std::int32_t set_param(std::int32_t grp, const TM_VDEC_GRP_PARAM_T& param);
    std::int32_t get_param(std::int32_t grp, TM_VDEC_GRP_PARAM_T* param) const;
    std::int32_t start(std::int32_t grp, const TM_VDEC_RECV_PIC_PARAM_T& param);
    std::int32_t stop(std::int32_t grp);
    std::int32_t reset(std::int32_t grp);
    std::int32_t query(std::int32_t grp, TM_VDEC_GRP_STATUS_T* status) const;
    std::int32_t stream_buf_info(std::int32_t grp, TM_VDEC_STREAM_BUF_INFO_T* info) const;
    std::int32_t vui(std::int32_t grp, TM_VDEC_VUI_PARAM_T* vui) const;
    std::int32_t set_display_mode(std::int32_t grp, std::uint32_t mode);
    std::int32_t get_display_mode(std::int32_t grp, std::uint32_t* mode) const;
    std::int32_t set_user_pic(std::int32_t grp, const TM_VDEC_USRPIC_T& pic);
    // A user picture can be enabled once one is set; it is kept, not shown.
    std::int32_t enable_user_pic(std::int32_t grp);
    std::int32_t disable_user_pic(std::int32_t grp);

    // Output channels.
    std::int32_t enable_channel(std::int32_t grp, std::int32_t chn);
    std::int32_t disable_channel(std::int32_t grp, std::int32_t chn);
    std::int32_t set_chn_attr(std::int32_t grp, std::int32_t chn, const TM_VDEC_CHN_ATTR_T& attr);
    std::int32_t get_chn_attr(std::int32_t grp, std::int32_t chn, TM_VDEC_CHN_ATTR_T* attr) const;
    // A pool the card does not have is k_call_no_entry; a second one, k_call_busy.
    std::int32_t attach_pool(std::int32_t grp, std::int32_t chn, std::uint32_t pool);
    std::int32_t detach_pool(std::int32_t grp, std::int32_t chn);

    // Streams in, pictures out. A stream without bytes decodes nothing.
    std::int32_t send_stream(std::int32_t grp, const TM_VDEC_STREAM_T& stream,
                             std::int32_t timeout_ms, const pkg::array& bytes);
    std::int32_t get_frame(std::int32_t grp, std::int32_t chn, std::int32_t timeout_ms,
                           TM_VIDEO_FRAME_INFO_T* frame);
    std::int32_t release_frame(std::int32_t grp, std::int32_t chn,
                               const TM_VIDEO_FRAME_INFO_T& frame);
    // Waits for pictures in any group.
    std::int32_t select(std::int32_t timeout_ms, TM_VDEC_GRP_SET_INFO_T* set);

    // User data: the oldest one not fetched; a fetched one is released by the
    // count its descriptor carries.
    std::int32_t get_user_data(std::int32_t grp, TM_VDEC_USERDATA_T* user,
                               std::vector<std::uint8_t>* bytes);
    std::int32_t release_user_data(std::int32_t grp, const TM_VDEC_USERDATA_T& user);

    // Streams and pictures in card memory the caller names. The header must be
    // of a stream of the card's encoder of the given payload type.
    std::int32_t stream_header(const TM_VDEC_STREAM_T& stream, std::uint32_t type,
                               TM_VDEC_STREAM_HEADER_INFO_T* info) const;
    std::int32_t jpeg_decode(TM_VDEC_DEC_ONE_FRM_T* param);

  private:
    struct frame_record {
        std::uint64_t address = 0;
        video::frame_info info{};
    };
    struct output {
        bool enabled = false;
        TM_VDEC_CHN_ATTR_T attr{};
        bool pooled = false;
        std::uint32_t pool = 0;
        std::deque<frame_record> pending;  // not fetched yet
        std::vector<frame_record> held;    // fetched, not released
    };
    struct user_data_record {
        std::vector<std::uint8_t> bytes;
        std::uint64_t pts = 0;
        std::uint32_t seq = 0;
    };
    struct group {
        std::uint64_t serial = 0;  // tells a group from a later one of the same number
        TM_VDEC_GRP_ATTR_T attr{};
        TM_VDEC_GRP_PARAM_T param{};
        std::uint32_t last_stream = 0;  // bytes of the last stream
        bool receiving = false;
        std::int32_t pictures_left = -1;  // -1: no limit
        std::uint32_t streams = 0;
        std::uint32_t decoded = 0;
        std::uint32_t dropped = 0;
        std::uint32_t display_mode = TM_VDEC_DISPLAY_MODE_PLAYBACK;
        TM_VDEC_USRPIC_T user_pic{};
        bool user_pic_set = false;
        bool user_pic_enabled = false;
        std::array<output, TM_VDEC_MAX_CHN_NUM> outputs;
        std::deque<user_data_record> user_data;  // not fetched yet
        std::deque<user_data_record> held_user_data;
        std::uint32_t user_data_seq = 0;
    };
    // A decoded picture before it goes to the channels.
    struct picture {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t format = 0;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> user_data;  // found in the stream
    };

    std::int32_t group_of(std::int32_t grp, group** out);
    std::int32_t group_of(std::int32_t grp, const group** out) const;
    std::int32_t output_of(std::int32_t grp, std::int32_t chn, output** out);
    std::int32_t output_of(std::int32_t grp, std::int32_t chn, const output** out) const;
    // Run f(group) or f(output) with the decoder locked; the look-up's status
    // when there is no such group or channel.
    template <typename F>
    std::int32_t with_group(std::int32_t grp, F&& f);
    template <typename F>
    std::int32_t with_group(std::int32_t grp, F&& f) const;
    template <typename F>
    std::int32_t with_output(std::int32_t grp, std::int32_t chn, F&& f);
    template <typename F>
    std::int32_t with_output(std::int32_t grp, std::int32_t chn, F&& f) const;
    std::int32_t switch_user_pic(std::int32_t grp, bool enable);
    std::int32_t switch_channel(std::int32_t grp, std::int32_t chn, bool enable);
    std::int32_t make_group(std::int32_t grp, const TM_VDEC_GRP_ATTR_T& attr);
    void drop_frames(output& o);
    void drop_group(group& g);
    std::uint32_t frames(const group& g) const;
    bool room(const group& g) const;
    std::int32_t decode(const group& g, const std::uint8_t* stream, std::uint32_t size,
                        picture* out) const;
    std::int32_t deliver(group& g, const picture& p, std::uint64_t pts);
    void take_stream(group& g, std::uint32_t size, std::uint64_t pts, picture& p);

    card_memory& memory_;
    const pool_ids& pools_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool initialised_ = false;
    std::uint32_t max_groups_ = 0;
    std::uint64_t next_serial_ = 1;
    std::map<std::int32_t, group> groups_;
};

}  // namespace tirm::sim::card_detail
