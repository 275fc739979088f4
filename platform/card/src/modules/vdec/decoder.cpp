/*
 * Keeps numbered decode groups, turns each stream sent to a group into a picture at once, and
 * queues a copy in card memory for each enabled channel. A picture waits in a channel's pending
 * list until get_frame moves it to the held list, and release_frame then gives its memory back.
 * One mutex guards the groups, and one condition variable wakes senders waiting for room and
 * readers waiting for pictures. init must come before any group call, and start before
 * send_stream. stream_header and jpeg_decode work straight on card memory and need no group.
 */
#include "modules/vdec/decoder.h"

#include <cstring>

#include "modules/module.h"
#include "modules/video/video.h"
#include "tirm/pkg/modules.h"

namespace tirm::sim::card_detail {
namespace {

// Pool id reported in a frame's info when its channel has no pool attached.
constexpr std::uint32_t k_no_pool = 0xFFFFFFFF;
// The largest stream buffer a group may ask for.
constexpr std::uint32_t k_max_stream_buffer = 64u << 20;

bool known_codec(std::uint32_t type) {
    return type == TM_PT_H264 || type == TM_PT_H265 || type == TM_PT_JPEG || type == TM_PT_MJPEG;
}

// Zero passes for the frame count and the stream buffer size, because zero selects the default for
// each. A picture size for which picture_bytes gives 0 is refused, so decode can rely on a
// non-empty picture at the group's largest size.
bool sound_attr(const TM_VDEC_GRP_ATTR_T& a) {
    return known_codec(a.enCodecType) &&
           picture_bytes(a.u32MaxPicWidth, a.u32MaxPicHeight, video::k_yuv420sp) != 0 &&
           a.u32FrameBufCnt <= decoder::k_max_frames && a.u32StreamBufSize <= k_max_stream_buffer;
}

// The default is applied on reading and never stored, so get_attr hands back the 0 the caller set.
std::uint32_t stream_buffer_size(const TM_VDEC_GRP_ATTR_T& a) {
    return a.u32StreamBufSize == 0 ? decoder::k_default_stream_buffer : a.u32StreamBufSize;
}

}  // namespace

decoder::~decoder() {
    for (auto& [grp, g] : groups_) {
        drop_group(g);
    }
}

// Accepts a group count from 1 to k_max_groups. A second init without a deinit between returns
// k_call_exists and leaves the first limit in force.
std::int32_t decoder::init(const TM_VDEC_MOD_ATTR_T& attr) {
    if (attr.u32MaxGroupCount == 0 || attr.u32MaxGroupCount > k_max_groups) {
        return k_call_invalid;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (initialised_) {
        return k_call_exists;
    }
    initialised_ = true;
    max_groups_ = attr.u32MaxGroupCount;
    return k_call_ok;
}

std::int32_t decoder::deinit() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialised_) {
        return k_call_not_permitted;
    }
    for (auto& [grp, g] : groups_) {
        drop_group(g);
    }
    groups_.clear();
    initialised_ = false;
    // Threads asleep in send_stream, get_frame or select have to wake here: their conditions test
    // for a lost initialisation or group, and they then return an error.
    changed_.notify_all();
    return k_call_ok;
}

// Unlike the const form, which leaves the output alone on failure, this one sets it to null.
std::int32_t decoder::group_of(std::int32_t grp, group** out) {
    const group* found = nullptr;
    const std::int32_t rc = static_cast<const decoder*>(this)->group_of(grp, &found);
    *out = const_cast<group*>(found);
    return rc;
}

// The caller must hold the lock. The codes keep two cases apart: with a limit of 4, number 4 is
// k_call_invalid, while an unused number 3 is k_call_no_entry, which create takes as leave to go
// ahead.
std::int32_t decoder::group_of(std::int32_t grp, const group** out) const {
    if (!initialised_) {
        return k_call_not_permitted;
    }
    if (grp < 0 || static_cast<std::uint32_t>(grp) >= max_groups_) {
        return k_call_invalid;
    }
    const auto it = groups_.find(grp);
    if (it == groups_.end()) {
        return k_call_no_entry;
    }
    *out = &it->second;
    return k_call_ok;
}

std::int32_t decoder::output_of(std::int32_t grp, std::int32_t chn, output** out) {
    const output* found = nullptr;
    const std::int32_t rc = static_cast<const decoder*>(this)->output_of(grp, chn, &found);
    *out = const_cast<output*>(found);
    return rc;
}

std::int32_t decoder::output_of(std::int32_t grp, std::int32_t chn, const output** out) const {
    const group* g = nullptr;
    // The success code is zero, so a non-zero result is an error to pass on.
    if (const std::int32_t rc = group_of(grp, &g)) {
        return rc;
    }
    if (chn < 0 || chn >= TM_VDEC_MAX_CHN_NUM) {
        return k_call_invalid;
    }
    *out = &g->outputs[chn];
    return k_call_ok;
}

// Runs f on the group with the lock held, or returns the lookup error without calling f. The mutex
// is not recursive, so f must not call a method that locks, such as another with_group user;
// helpers like drop_group, room and frames take no lock and are fine.
template <typename F>
std::int32_t decoder::with_group(std::int32_t grp, F&& f) {
    std::lock_guard<std::mutex> guard(lock_);
    group* g = nullptr;
    const std::int32_t rc = group_of(grp, &g);
    return rc != k_call_ok ? rc : f(*g);
}

// f sees the group (or output) as const: the lock is all the non-const form changes.
template <typename F>
std::int32_t decoder::with_group(std::int32_t grp, F&& f) const {
    return const_cast<decoder*>(this)->with_group(grp, [&](const group& g) { return f(g); });
}

template <typename F>
std::int32_t decoder::with_output(std::int32_t grp, std::int32_t chn, F&& f) {
    std::lock_guard<std::mutex> guard(lock_);
    output* o = nullptr;
    const std::int32_t rc = output_of(grp, chn, &o);
    return rc != k_call_ok ? rc : f(*o);
}

template <typename F>
std::int32_t decoder::with_output(std::int32_t grp, std::int32_t chn, F&& f) const {
    return const_cast<decoder*>(this)->with_output(grp, chn, [&](const output& o) { return f(o); });
}

// The caller holds the lock and has made sure the number is free, since emplace would leave an
// existing group in place.
std::int32_t decoder::make_group(std::int32_t grp, const TM_VDEC_GRP_ATTR_T& attr) {
    if (!sound_attr(attr)) {
        return k_call_invalid;
    }
    group g;
    // The serial tells this group from an earlier one with the same number. A thread that slept
    // while group 2 was destroyed and created again sees a different serial and gives up.
    g.serial = next_serial_++;
    g.attr = attr;
    g.outputs[0].enabled = true;
    groups_.emplace(grp, std::move(g));
    return k_call_ok;
}

std::int32_t decoder::create(std::int32_t grp, const TM_VDEC_GRP_ATTR_T& attr) {
    std::lock_guard<std::mutex> guard(lock_);
    group* g = nullptr;
    const std::int32_t rc = group_of(grp, &g);
    if (rc == k_call_ok) {
        return k_call_exists;
    }
    // Only k_call_no_entry means the number is in range and free; other codes, such as a number
    // out of range, go back unchanged.
    return rc == k_call_no_entry ? make_group(grp, attr) : rc;
}

// Takes the lowest free number: with 0 and 2 in use the new group is 1. Bad attributes fail at the
// first free number and leave the caller's number untouched, and k_call_no_space means that every
// number up to the limit is taken.
std::int32_t decoder::create_any(const TM_VDEC_GRP_ATTR_T& attr, std::int32_t* grp) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialised_) {
        return k_call_not_permitted;
    }
    for (std::int32_t n = 0; static_cast<std::uint32_t>(n) < max_groups_; ++n) {
        if (groups_.count(n) == 0) {
            const std::int32_t rc = make_group(n, attr);
            if (rc == k_call_ok) {
                *grp = n;
            }
            return rc;
        }
    }
    return k_call_no_space;
}

// The records hold only card addresses, so clearing the lists alone would leave the memory
// allocated. Held frames are released too, even if a caller has not returned them yet.
void decoder::drop_frames(output& o) {
    for (const frame_record& f : o.pending) {
        memory_.release(f.address);
    }
    for (const frame_record& f : o.held) {
        memory_.release(f.address);
    }
    o.pending.clear();
    o.held.clear();
}

void decoder::drop_group(group& g) {
    for (output& o : g.outputs) {
        drop_frames(o);
    }
}

// A receiving group has to be stopped first. Its frames are released before the erase because the
// record is the only place here that keeps their addresses, and g must not be touched once erase
// has run.
std::int32_t decoder::destroy(std::int32_t grp) {
    return with_group(grp, [&](group& g) {
        if (g.receiving) {
            return k_call_busy;
        }
        drop_group(g);
        groups_.erase(grp);
        changed_.notify_all();
        return k_call_ok;
    });
}

std::uint32_t decoder::frames(const group& g) const {
    return g.attr.u32FrameBufCnt == 0 ? k_default_frames : g.attr.u32FrameBufCnt;
}

std::int32_t decoder::set_attr(std::int32_t grp, const TM_VDEC_GRP_ATTR_T& attr) {
    return with_group(grp, [&](group& g) {
        if (g.receiving) {
            return k_call_busy;
        }
        if (!sound_attr(attr)) {
            return k_call_invalid;
        }
        // Worked out from the new attributes, since frames() would still read the old ones.
        const std::uint32_t count =
            attr.u32FrameBufCnt == 0 ? k_default_frames : attr.u32FrameBufCnt;
        // The new count may not be lower than what a channel already keeps. With 2 pending and 1
        // held, a count of 2 is refused as busy and 3 is accepted; disabled channels are checked
        // as well.
        for (const output& o : g.outputs) {
            if (o.pending.size() + o.held.size() > count) {
                return k_call_busy;
            }
        }
        g.attr = attr;
        // A larger count can make room for a send_stream that began waiting before the group was
        // stopped.
        changed_.notify_all();
        return k_call_ok;
    });
}

std::int32_t decoder::get_attr(std::int32_t grp, TM_VDEC_GRP_ATTR_T* attr) const {
    return with_group(grp, [&](const group& g) {
        *attr = g.attr;
        return k_call_ok;
    });
}

std::int32_t decoder::set_param(std::int32_t grp, const TM_VDEC_GRP_PARAM_T& param) {
    return with_group(grp, [&](group& g) {
        g.param = param;
        return k_call_ok;
    });
}

std::int32_t decoder::get_param(std::int32_t grp, TM_VDEC_GRP_PARAM_T* param) const {
    return with_group(grp, [&](const group& g) {
        *param = g.param;
        return k_call_ok;
    });
}

// A count of -1 receives without limit, because deliver counts down only from positive values.
// Zero and anything below -1 are refused. Calling it again while receiving simply sets a new
// count.
std::int32_t decoder::start(std::int32_t grp, const TM_VDEC_RECV_PIC_PARAM_T& param) {
    if (param.s32RecvPicNum == 0 || param.s32RecvPicNum < -1) {
        return k_call_invalid;
    }
    return with_group(grp, [&](group& g) {
        g.receiving = true;
        g.pictures_left = param.s32RecvPicNum;
        return k_call_ok;
    });
}

// Pending pictures stay and can still be fetched. Stopping is what allows destroy, reset and
// set_attr to proceed.
std::int32_t decoder::stop(std::int32_t grp) {
    return with_group(grp, [&](group& g) {
        g.receiving = false;
        changed_.notify_all();
        return k_call_ok;
    });
}

// Returns the group to an empty state but keeps its attributes, parameters and channel settings.
// The serial stays, so a get_frame already waiting goes on waiting, and user_data_seq is not
// rewound, so new user data does not reuse old numbers.
std::int32_t decoder::reset(std::int32_t grp) {
    return with_group(grp, [&](group& g) {
        if (g.receiving) {
            return k_call_busy;
        }
        for (output& o : g.outputs) {
            drop_frames(o);
        }
        g.user_data.clear();
        g.held_user_data.clear();
        g.streams = g.decoded = g.dropped = 0;
        g.last_stream = 0;
        changed_.notify_all();
        return k_call_ok;
    });
}

std::int32_t decoder::query(std::int32_t grp, TM_VDEC_GRP_STATUS_T* status) const {
    return with_group(grp, [&](const group& g) {
        TM_VDEC_GRP_STATUS_T s{};
        s.enCodecType = g.attr.enCodecType;
        // Counts pictures not yet fetched, summed over the channels, so one picture delivered to
        // two channels counts twice. Held frames are left out.
        for (const output& o : g.outputs) {
            s.u32LeftPics += static_cast<std::uint32_t>(o.pending.size());
        }
        s.bStartRecvStream = g.receiving ? 1 : 0;
        s.u32RecvStreamFrames = g.streams;
        s.u32DecodeStreamFrames = g.decoded;
        s.u32DroppedPics = g.dropped;
        s.u32UserDataCount = static_cast<std::uint32_t>(g.user_data.size());
        *status = s;
        return k_call_ok;
    });
}

// A stream is decoded as it arrives: nothing is left in the buffer, which
// has no card address of its own.
std::int32_t decoder::stream_buf_info(std::int32_t grp, TM_VDEC_STREAM_BUF_INFO_T* info) const {
    return with_group(grp, [&](const group& g) {
        TM_VDEC_STREAM_BUF_INFO_T i{};
        i.u32TotalSize = stream_buffer_size(g.attr);
        // Equal offsets describe an empty buffer, placed at the size of the last stream taken.
        i.u32ReadOffset = g.last_stream;
        i.u32WriteOffset = g.last_stream;
        *info = i;
        return k_call_ok;
    });
}

// The card's streams carry no VUI: every field reads 0.
std::int32_t decoder::vui(std::int32_t grp, TM_VDEC_VUI_PARAM_T* vui) const {
    return with_group(grp, [&](const group& g) {
        *vui = {};
        return k_call_ok;
    });
}

// send_stream reads the mode before it waits, so a change affects later sends and not one already
// asleep.
std::int32_t decoder::set_display_mode(std::int32_t grp, std::uint32_t mode) {
    if (mode != TM_VDEC_DISPLAY_MODE_PREVIEW && mode != TM_VDEC_DISPLAY_MODE_PLAYBACK) {
        return k_call_invalid;
    }
    return with_group(grp, [&](group& g) {
        g.display_mode = mode;
        return k_call_ok;
    });
}

std::int32_t decoder::get_display_mode(std::int32_t grp, std::uint32_t* mode) const {
    return with_group(grp, [&](const group& g) {
        *mode = g.display_mode;
        return k_call_ok;
    });
}

std::int32_t decoder::set_user_pic(std::int32_t grp, const TM_VDEC_USRPIC_T& pic) {
    return with_group(grp, [&](group& g) {
        g.user_pic = pic;
        g.user_pic_set = true;
        return k_call_ok;
    });
}

std::int32_t decoder::enable_user_pic(std::int32_t grp) {
    return switch_user_pic(grp, true);
}

std::int32_t decoder::disable_user_pic(std::int32_t grp) {
    return switch_user_pic(grp, false);
}

std::int32_t decoder::switch_user_pic(std::int32_t grp, bool enable) {
    return with_group(grp, [&](group& g) {
        // A picture must have been set before it can be switched on; switching off needs no
        // picture.
        if (enable && !g.user_pic_set) {
            return k_call_busy;
        }
        g.user_pic_enabled = enable;
        return k_call_ok;
    });
}

std::int32_t decoder::enable_channel(std::int32_t grp, std::int32_t chn) {
    return switch_channel(grp, chn, true);
}

std::int32_t decoder::disable_channel(std::int32_t grp, std::int32_t chn) {
    return switch_channel(grp, chn, false);
}

std::int32_t decoder::switch_channel(std::int32_t grp, std::int32_t chn, bool enable) {
    return with_output(grp, chn, [&](output& o) {
        o.enabled = enable;
        // A disabled channel no longer counts in room(), so switching off a full channel can let a
        // waiting send_stream go on.
        changed_.notify_all();
        return k_call_ok;
    });
}

std::int32_t decoder::set_chn_attr(std::int32_t grp, std::int32_t chn,
                                   const TM_VDEC_CHN_ATTR_T& attr) {
    return with_output(grp, chn, [&](output& o) {
        o.attr = attr;
        return k_call_ok;
    });
}

std::int32_t decoder::get_chn_attr(std::int32_t grp, std::int32_t chn,
                                   TM_VDEC_CHN_ATTR_T* attr) const {
    return with_output(grp, chn, [&](const output& o) {
        *attr = o.attr;
        return k_call_ok;
    });
}

// A channel has at most one pool, so it must be detached before another is attached. The pool only
// supplies the id written into each frame's info; the picture memory still comes from memory_.
std::int32_t decoder::attach_pool(std::int32_t grp, std::int32_t chn, std::uint32_t pool) {
    return with_output(grp, chn, [&](output& o) {
        if (!pools_.contains(pool)) {
            return k_call_no_entry;
        }
        if (o.pooled) {
            return k_call_busy;
        }
        o.pooled = true;
        o.pool = pool;
        return k_call_ok;
    });
}

std::int32_t decoder::detach_pool(std::int32_t grp, std::int32_t chn) {
    return with_output(grp, chn, [&](output& o) {
        if (!o.pooled) {
            return k_call_invalid;
        }
        // The old id stays in o.pool but is not read while pooled is false.
        o.pooled = false;
        return k_call_ok;
    });
}

// Every enabled channel has room for one more picture.
bool decoder::room(const group& g) const {
    for (const output& o : g.outputs) {
        // Held frames take up room just as pending ones do. With 3 frames allowed, 1 pending and 2
        // held already fill the channel, and fetching does not help: only a release does.
        if (o.enabled && o.pending.size() + o.held.size() >= frames(g)) {
            return false;
        }
    }
    return true;
}

// The picture of a stream (tirm/sim/video.h): the card encoder's own, with its
// user data, or the stream's bytes repeated over a picture of the group's
// largest size.
std::int32_t decoder::decode(const group& g, const std::uint8_t* stream, std::uint32_t size,
                             picture* out) const {
    stream_view v;
    // Bytes that read_stream does not recognise are not an error; they become the fill pattern at
    // the group's largest size.
    if (!read_stream(stream, size, &v)) {
        out->width = g.attr.u32MaxPicWidth;
        out->height = g.attr.u32MaxPicHeight;
        out->format = video::k_yuv420sp;
        out->bytes.resize(picture_bytes(out->width, out->height, out->format));
        fill_repeated(out->bytes.data(), out->bytes.size(), stream, size);
        return k_call_ok;
    }
    // Either side alone can refuse the stream: a group of 1920 by 1080 rejects a picture of 1280
    // by 1088.
    if (v.head.width > g.attr.u32MaxPicWidth || v.head.height > g.attr.u32MaxPicHeight) {
        return k_call_invalid;
    }
    out->width = v.head.width;
    out->height = v.head.height;
    out->format = v.head.format;
    // The picture gets its own copies, so it no longer depends on the stream's bytes while
    // send_stream waits with the lock released.
    out->bytes.assign(v.picture, v.picture + v.picture_size);
    out->user_data.assign(v.user_data, v.user_data + v.user_data_size);
    return k_call_ok;
}

// A stream the group took: counted, the last in its buffer, its user data kept.
void decoder::take_stream(group& g, std::uint32_t size, std::uint64_t pts, picture& p) {
    g.last_stream = size;
    ++g.streams;
    if (p.user_data.empty()) {
        return;
    }
    // When the queue is full the oldest unread user data makes way for the new.
    if (g.user_data.size() == k_max_user_data) {
        g.user_data.pop_front();
    }
    // The user data is moved out of the picture, so p.user_data must not be used after this call.
    // The sequence number is raised before use and later identifies the record in
    // release_user_data.
    g.user_data.push_back({std::move(p.user_data), pts, ++g.user_data_seq});
}

// The picture into card memory once for every enabled channel.
std::int32_t decoder::deliver(group& g, const picture& p, std::uint64_t pts) {
    for (output& o : g.outputs) {
        if (!o.enabled) {
            continue;
        }
        // Each channel gets its own allocation, so releasing a frame on one channel leaves the
        // others' copies intact. Address 0 means the allocation failed.
        const std::uint64_t address = memory_.allocate(p.bytes.size());
        std::uint8_t* at = address != 0 ? memory_.range(address, p.bytes.size()) : nullptr;
        if (at == nullptr) {
            return k_call_no_memory;
        }
        std::memcpy(at, p.bytes.data(), p.bytes.size());
        frame_record f;
        f.address = address;
        describe_picture(address, p.width, p.height, p.format, &f.info.stVFrame);
        f.info.stVFrame.u64PTS = pts;
        // Read before the increment below, so all channels' copies of one picture share a number
        // and the first picture after a reset has number 0.
        f.info.stVFrame.u64SeqNum = g.decoded;
        f.info.u32PoolId = o.pooled ? o.pool : k_no_pool;
        f.info.enModId = pkg::native::VDEC;
        o.pending.push_back(f);
    }
    ++g.decoded;
    // After start with 3, the third delivered picture brings the count to 0 and ends receiving; a
    // count of -1 never enters this branch. Pictures already queued stay available.
    if (g.pictures_left > 0 && --g.pictures_left == 0) {
        g.receiving = false;
    }
    changed_.notify_all();
    return k_call_ok;
}

std::int32_t decoder::send_stream(std::int32_t grp, const TM_VDEC_STREAM_T& stream,
                                  std::int32_t timeout_ms, const pkg::array& bytes) {
    std::unique_lock<std::mutex> lock(lock_);
    group* g = nullptr;
    if (const std::int32_t rc = group_of(grp, &g)) {
        return rc;
    }
    if (!g->receiving) {
        return k_call_busy;
    }
    if (bytes.size != stream.u32StreamPackLen) {
        return k_call_invalid;
    }
    if (bytes.size > stream_buffer_size(g->attr)) {
        return k_call_no_space;
    }
    // An empty stream is accepted without being counted or producing a picture, which also means
    // decode gets at least one byte.
    if (bytes.size == 0) {
        return k_call_ok;
    }
    picture p;
    // Decoding comes before any room is made, so a stream that is refused costs no queued picture.
    if (const std::int32_t rc = decode(*g, bytes.data, bytes.size, &p)) {
        return rc;
    }
    // Preview favours the newest picture and drops old ones instead of waiting. In playback mode
    // this block is skipped and the sender waits for room below.
    if (!room(*g) && g->display_mode == TM_VDEC_DISPLAY_MODE_PREVIEW) {
        for (output& o : g->outputs) {
            // Only pending pictures can be dropped, as held ones belong to a caller. With 3
            // allowed, 2 pending and 1 held, one drop is enough; with 3 held and none pending the
            // loop does nothing and the channel stays full.
            while (o.enabled && o.pending.size() + o.held.size() >= frames(*g) &&
                   !o.pending.empty()) {
                memory_.release(o.pending.front().address);
                o.pending.pop_front();
                ++g->dropped;
            }
        }
        if (!room(*g)) {
            // Every picture the channels keep is fetched: the new one goes.
            take_stream(*g, bytes.size, stream.u64PTS, p);
            ++g->dropped;
            return k_call_ok;
        }
    }
    // The group may go or change while the picture waits for room.
    const std::uint64_t serial = g->serial;
    const auto ready = [&] {
        // The lookup refreshes g each time, since the wait releases the lock and the old pointer
        // may be stale. The order matters: g is read only after the lookup succeeds.
        return group_of(grp, &g) != k_call_ok || g->serial != serial || room(*g);
    };
    if (!wait_for(changed_, lock, timeout_ms, ready)) {
        return k_call_no_space;
    }
    // The wait also ends when the group has gone, so this repeats the lookup to return the right
    // error code.
    if (const std::int32_t rc = group_of(grp, &g)) {
        return rc;
    }
    if (g->serial != serial) {
        return k_call_no_entry;
    }
    if (const std::int32_t rc = deliver(*g, p, stream.u64PTS)) {
        return rc;
    }
    // Runs after deliver so that a stream whose delivery fails is not counted and its user data is
    // not queued.
    take_stream(*g, bytes.size, stream.u64PTS, p);
    return k_call_ok;
}

std::int32_t decoder::get_frame(std::int32_t grp, std::int32_t chn, std::int32_t timeout_ms,
                                TM_VIDEO_FRAME_INFO_T* frame) {
    std::unique_lock<std::mutex> lock(lock_);
    output* o = nullptr;
    if (const std::int32_t rc = output_of(grp, chn, &o)) {
        return rc;
    }
    if (!o->enabled) {
        return k_call_busy;
    }
    const std::uint64_t serial = groups_.at(grp).serial;
    const auto gone = [&] {
        const auto it = groups_.find(grp);
        return !initialised_ || it == groups_.end() || it->second.serial != serial;
    };
    // gone() has to come first, because at() throws for a group that no longer exists.
    const auto ready = [&] { return gone() || !groups_.at(grp).outputs[chn].pending.empty(); };
    if (!wait_for(changed_, lock, timeout_ms, ready)) {
        return k_video_no_data;
    }
    if (gone()) {
        return k_call_no_entry;
    }
    // Looked up afresh, since o was taken before the wait and may point into a destroyed group.
    output& out = groups_.at(grp).outputs[chn];
    // The frame keeps its memory while held. It is freed by release_frame, or when the group is
    // reset or destroyed or the module shut down.
    out.held.push_back(out.pending.front());
    out.pending.pop_front();
    *frame = video::chip_of(out.held.back().info);
    changed_.notify_all();
    return k_call_ok;
}

std::int32_t decoder::release_frame(std::int32_t grp, std::int32_t chn,
                                    const TM_VIDEO_FRAME_INFO_T& frame) {
    return with_output(grp, chn, [&](output& o) {
        for (auto it = o.held.begin(); it != o.held.end(); ++it) {
            // The first plane's address identifies the frame, and only held frames are searched. A
            // frame not yet fetched, or released already, gives k_call_invalid.
            if (it->address == video::frame_of(frame).stVFrame.u64PhyAddr[0]) {
                memory_.release(it->address);
                o.held.erase(it);
                // The freed place may be what a waiting send_stream needs.
                changed_.notify_all();
                return k_call_ok;
            }
        }
        return k_call_invalid;
    });
}

// Waits until some channel of some group has a pending picture, then reports the counts per
// channel. Nothing is fetched, so a second call reports the same pictures until get_frame takes
// them.
std::int32_t decoder::select(std::int32_t timeout_ms, TM_VDEC_GRP_SET_INFO_T* set) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!initialised_) {
        return k_call_not_permitted;
    }
    // The answer is built after the wait: it is several kilobytes.
    const auto ready = [&] {
        if (!initialised_) {
            return true;
        }
        for (const auto& [grp, g] : groups_) {
            for (const output& o : g.outputs) {
                if (!o.pending.empty()) {
                    return true;
                }
            }
        }
        return false;
    };
    if (!wait_for(changed_, lock, timeout_ms, ready)) {
        return k_video_no_data;
    }
    if (!initialised_) {
        return k_call_not_permitted;
    }
    std::memset(set, 0, sizeof(*set));
    for (const auto& [grp, g] : groups_) {
        TM_VDEC_GRP_SET_ENTRY_T e{};
        e.VdGrp = grp;
        for (std::size_t chn = 0; chn < g.outputs.size(); ++chn) {
            e.u32FrameNum[chn] = static_cast<std::uint32_t>(g.outputs[chn].pending.size());
            if (e.u32FrameNum[chn] != 0) {
                // Bit n stands for channel n, so pictures on channel 0 alone give a mask of 1.
                // Groups with a mask of 0 are left out of the answer.
                e.u32ChnMask |= 1u << chn;
            }
        }
        if (e.u32ChnMask != 0 && set->u32GrpCount < TM_VDEC_MAX_GRP_NUM) {
            set->astGrp[set->u32GrpCount++] = e;
        }
    }
    return k_call_ok;
}

std::int32_t decoder::get_user_data(std::int32_t grp, TM_VDEC_USERDATA_T* user,
                                    std::vector<std::uint8_t>* bytes) {
    return with_group(grp, [&](group& g) {
        if (g.user_data.empty()) {
            return k_video_no_data;
        }
        // The oldest record moves to the held list, where it stays until release_user_data names
        // its sequence number. The caller receives a copy of the bytes.
        g.held_user_data.push_back(std::move(g.user_data.front()));
        g.user_data.pop_front();
        const user_data_record& r = g.held_user_data.back();
        TM_VDEC_USERDATA_T u{};
        u.u32Len = static_cast<std::uint32_t>(r.bytes.size());
        u.bValid = 1;
        u.u64PTS = r.pts;
        u.u32Seq = r.seq;
        *user = u;
        *bytes = r.bytes;
        return k_call_ok;
    });
}

std::int32_t decoder::release_user_data(std::int32_t grp, const TM_VDEC_USERDATA_T& user) {
    return with_group(grp, [&](group& g) {
        for (auto it = g.held_user_data.begin(); it != g.held_user_data.end(); ++it) {
            if (it->seq == user.u32Seq) {
                g.held_user_data.erase(it);
                return k_call_ok;
            }
        }
        return k_call_invalid;
    });
}

std::int32_t decoder::stream_header(const TM_VDEC_STREAM_T& stream, std::uint32_t type,
                                    TM_VDEC_STREAM_HEADER_INFO_T* info) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialised_) {
        return k_call_not_permitted;
    }
    const std::uint8_t* bytes = memory_.range(stream.u64PhyAddr, stream.u32StreamPackLen);
    if (bytes == nullptr || stream.u32StreamPackLen == 0) {
        return k_call_bad_address;
    }
    stream_view v;
    // Unlike decode, there is no fallback for unrecognised bytes, and a stream of another type
    // than the one asked for is refused too.
    if (!read_stream(bytes, stream.u32StreamPackLen, &v) || v.head.payload_type != type) {
        return k_call_invalid;
    }
    TM_VDEC_STREAM_HEADER_INFO_T i{};
    i.enCodecType = static_cast<TM_PAYLOAD_TYPE_E>(v.head.payload_type);
    i.u32Width = v.head.width;
    i.u32Height = v.head.height;
    i.enImgFormat = v.head.format;
    i.u32RefFrameNum = 1;
    *info = i;
    return k_call_ok;
}

// The picture of the JPEG stream (its own size, or the frame's for any other
// stream) into the frame's buffer.
std::int32_t decoder::jpeg_decode(TM_VDEC_DEC_ONE_FRM_T* param) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialised_) {
        return k_call_not_permitted;
    }
    if (param->enCodecType != TM_PT_JPEG && param->enCodecType != TM_PT_MJPEG) {
        return k_call_invalid;
    }
    const TM_VDEC_STREAM_T& s = param->stStream;
    const std::uint8_t* stream = memory_.range(s.u64PhyAddr, s.u32StreamPackLen);
    if (stream == nullptr || s.u32StreamPackLen == 0) {
        return k_call_bad_address;
    }
    // Works on a converted copy; the caller's frame is rewritten only on success.
    video::frame f = video::frame_of(param->stFrame);
    stream_view v;
    const bool own = read_stream(stream, s.u32StreamPackLen, &v);
    // The header in v is used only when read_stream succeeded. Otherwise the caller's frame gives
    // the size: a frame of 640 by 480 is filled as a 640 by 480 picture.
    const std::uint32_t width = own ? v.head.width : f.u32Width;
    const std::uint32_t height = own ? v.head.height : f.u32Height;
    const std::uint32_t format =
        own ? v.head.format : static_cast<std::uint32_t>(video::k_yuv420sp);
    const std::uint64_t size = picture_bytes(width, height, format);
    if (size == 0) {
        return k_call_invalid;
    }
    // The range is asked for the whole picture before anything is written, so a buffer that cannot
    // hold it fails with nothing changed.
    std::uint8_t* out = memory_.range(f.u64PhyAddr[0], size);
    if (out == nullptr) {
        return k_call_bad_address;
    }
    if (own) {
        std::memcpy(out, v.picture, size);
    } else {
        fill_repeated(out, size, stream, s.u32StreamPackLen);
    }
    describe_picture(f.u64PhyAddr[0], width, height, format, &f);
    f.u64PTS = s.u64PTS;
    param->stFrame = video::chip_of(f);
    return k_call_ok;
}

}  // namespace tirm::sim::card_detail
