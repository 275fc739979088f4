/*
 * Turns pictures in card memory into streams, channel by channel, and keeps those streams in card
 * memory until the caller gives them back. After init, a channel is created and started;
 * send_frame then reads a picture, waits for room and has encode append the stream to the
 * channel's pending queue. get_stream moves the oldest pending stream to the held list, and
 * release_stream frees it, which makes room for the next picture. One mutex guards this state, and
 * one condition variable wakes the waiters in send_frame, get_stream and select. A waiter may find
 * its channel gone or replaced, so it looks the channel up again and compares serial numbers.
 * jpeg_encode works apart from the channels and writes straight into the caller's buffer.
 */
#include "modules/venc/encoder.h"

#include <cstdlib>
#include <cstring>

#include "modules/module.h"
#include "modules/video/video.h"

namespace tirm::sim::card_detail {
namespace {

bool known_payload(std::uint32_t type) {
    return type == TM_PT_H264 || type == TM_PT_H265 || type == TM_PT_JPEG || type == TM_PT_MJPEG;
}

// These types have no IDR or P pictures: encode marks their streams as plain pictures, and JPEG
// settings are accepted for them alone.
bool picture_payload(std::uint32_t type) {
    return type == TM_PT_JPEG || type == TM_PT_MJPEG;
}

// The parts of an attribute the encoder works with must make sense, and each of
// its enumerations (codec, rate control, GOP mode) must hold one of its values.
bool sound_attr(const TM_VENC_CHN_ATTR_T& attr) {
    const TM_VENC_ATTR_T& v = attr.stVencAttr;
    // A depth of zero passes because depth() later puts the default in its place; a width or
    // height of zero does not.
    return known_payload(v.enType) && v.u32MaxPicWidth != 0 && v.u32MaxPicHeight != 0 &&
           v.u32MaxPicWidth <= k_max_picture_side && v.u32MaxPicHeight <= k_max_picture_side &&
           v.u32OutFifoDepth <= encoder::k_max_depth &&
           attr.stRcAttr.enRcMode <= TM_VENC_RC_FIXQP &&
           attr.stGopAttr.enGopMode <= TM_VENC_GOPMODE_SVC_T;
}

}  // namespace

// The streams lie in card memory, which clearing the map would not give back. No lock is taken, so
// no other call may still be running.
encoder::~encoder() {
    for (auto& [chn, c] : channels_) {
        drop_streams(c);
    }
}

std::int32_t encoder::init(const TM_VENC_MOD_ATTR_T& attr) {
    // Zero asks for the full number of channels. The limit also bounds the channel numbers: with
    // 4, channel_of accepts 0 to 3.
    if (attr.u32MaxChnNum > TM_VENC_MAX_CHN_NUM) {
        return k_call_invalid;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (initialised_) {
        return k_call_exists;
    }
    initialised_ = true;
    max_channels_ = attr.u32MaxChnNum == 0 ? TM_VENC_MAX_CHN_NUM : attr.u32MaxChnNum;
    return k_call_ok;
}

// Everything set by callers goes, but next_serial_ runs on, so a channel made after a new init
// cannot pass for an earlier one of the same number.
std::int32_t encoder::deinit() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialised_) {
        return k_call_not_permitted;
    }
    for (auto& [chn, c] : channels_) {
        drop_streams(c);
    }
    channels_.clear();
    for (auto& g : groups_) {
        g.clear();
    }
    mod_params_ = {};
    initialised_ = false;
    // Waiters wake, see that the encoder is no longer initialised and return k_call_not_permitted.
    changed_.notify_all();
    return k_call_ok;
}

// On failure the caller's pointer becomes null, so code that looks up again must test the status
// before it touches the channel.
std::int32_t encoder::channel_of(std::int32_t chn, channel** out) {
    const channel* found = nullptr;
    const std::int32_t rc = static_cast<const encoder*>(this)->channel_of(chn, &found);
    *out = const_cast<channel*>(found);
    return rc;
}

// The caller must hold lock_, and the pointer is good only while it does. The order of the checks
// matters to create: k_call_no_entry means that the encoder is ready and the number valid but
// free.
std::int32_t encoder::channel_of(std::int32_t chn, const channel** out) const {
    if (!initialised_) {
        return k_call_not_permitted;
    }
    if (chn < 0 || static_cast<std::uint32_t>(chn) >= max_channels_) {
        return k_call_invalid;
    }
    const auto it = channels_.find(chn);
    if (it == channels_.end()) {
        return k_call_no_entry;
    }
    *out = &it->second;
    return k_call_ok;
}

// The lock is held while f runs and is not recursive, so f must not call a member that locks
// again. The channel reference must not be kept after f returns.
template <typename F>
std::int32_t encoder::with_channel(std::int32_t chn, F&& f) {
    std::lock_guard<std::mutex> guard(lock_);
    channel* c = nullptr;
    const std::int32_t rc = channel_of(chn, &c);
    return rc != k_call_ok ? rc : f(*c);
}

// f sees the channel as const: the lock is all the non-const form changes.
template <typename F>
std::int32_t encoder::with_channel(std::int32_t chn, F&& f) const {
    return const_cast<encoder*>(this)->with_channel(chn, [&](const channel& c) { return f(c); });
}

std::uint32_t encoder::depth(const channel& c) const {
    const std::uint32_t d = c.attr.stVencAttr.u32OutFifoDepth;
    return d == 0 ? k_default_depth : d;
}

// The attribute with the card's own copy of its SVC-T configuration.
std::int32_t encoder::adopt_attr(channel& c, const TM_VENC_CHN_ATTR_T& attr,
                                 const pkg::array& svct) {
    if (!sound_attr(attr)) {
        return k_call_invalid;
    }
    // The configuration is unpacked into locals first, so a table that cannot be read leaves the
    // channel as it was.
    std::vector<std::uint8_t> table;
    pkg::svct::gop_svc_t svc{};
    if (attr.stGopAttr.enGopMode == TM_VENC_GOPMODE_SVC_T &&
        !pkg::svct::deserialize_gop_svc_t(svct.data, svct.size, svc, table)) {
        return k_call_invalid;
    }
    c.attr = attr;
    // Moving the vector hands over its buffer without copying, so a pointer into the table stays
    // valid. In the other GOP modes the table is empty, and the move drops the one kept before.
    c.svct_memory = std::move(table);
    if (attr.stGopAttr.enGopMode == TM_VENC_GOPMODE_SVC_T) {
        // The copied attribute still holds the pointer the caller sent; it is replaced by the one
        // unpacked here.
        c.attr.stGopAttr.stSvcT.pFrameCfg = svc.strings;
        c.attr.stGopAttr.stSvcT.u32GopSize = svc.u32GopSize;
    }
    return k_call_ok;
}

std::int32_t encoder::make_channel(std::int32_t chn, const TM_VENC_CHN_ATTR_T& attr,
                                   const pkg::array& svct) {
    channel c;
    if (const std::int32_t rc = adopt_attr(c, attr, svct)) {
        return rc;
    }
    // Serials are not reused, which is how a waiter tells this channel from an earlier one of the
    // same number.
    c.serial = next_serial_++;
    channels_.emplace(chn, std::move(c));
    return k_call_ok;
}

std::int32_t encoder::create(std::int32_t chn, const TM_VENC_CHN_ATTR_T& attr,
                             const pkg::array& svct) {
    std::lock_guard<std::mutex> guard(lock_);
    channel* c = nullptr;
    const std::int32_t rc = channel_of(chn, &c);
    if (rc == k_call_ok) {
        return k_call_exists;
    }
    // The look-up is used the other way round: a missing channel is the good case, and other
    // failures go back unchanged.
    return rc == k_call_no_entry ? make_channel(chn, attr, svct) : rc;
}

std::int32_t encoder::create_any(const TM_VENC_CHN_ATTR_T& attr, const pkg::array& svct,
                                 std::int32_t* chn) {
    std::lock_guard<std::mutex> guard(lock_);
    // This call does not go through channel_of, so it has to make this check itself.
    if (!initialised_) {
        return k_call_not_permitted;
    }
    // Takes the lowest free number: with 0, 1 and 3 in use, the new channel is 2. A refused
    // attribute ends the search, since it would be refused for the other numbers too.
    for (std::int32_t n = 0; static_cast<std::uint32_t>(n) < max_channels_; ++n) {
        if (channels_.count(n) == 0) {
            const std::int32_t rc = make_channel(n, attr, svct);
            if (rc == k_call_ok) {
                *chn = n;
            }
            return rc;
        }
    }
    return k_call_no_space;
}

// Frees fetched streams as well as waiting ones, so addresses that callers got from get_stream are
// no longer theirs to read. It wakes nobody; callers that leave the encoder running notify
// afterwards.
void encoder::drop_streams(channel& c) {
    for (const stream_record& s : c.pending) {
        memory_.release(s.address);
    }
    for (const stream_record& s : c.held) {
        memory_.release(s.address);
    }
    c.pending.clear();
    c.held.clear();
}

std::int32_t encoder::destroy(std::int32_t chn) {
    return with_channel(chn, [&](channel& c) {
        if (c.receiving) {
            return k_call_busy;
        }
        // The streams must go first: erasing the channel ends the life of c, and nothing after
        // that may use it.
        drop_streams(c);
        channels_.erase(chn);
        // Without this, a later channel created under the same number would find itself in the old
        // one's groups.
        for (auto& g : groups_) {
            g.erase(chn);
        }
        changed_.notify_all();
        return k_call_ok;
    });
}

// The payload type is the channel's for good; a depth below the streams kept is refused.
std::int32_t encoder::set_attr(std::int32_t chn, const TM_VENC_CHN_ATTR_T& attr,
                               const pkg::array& svct) {
    return with_channel(chn, [&](channel& c) {
        if (attr.stVencAttr.enType != c.attr.stVencAttr.enType) {
            return k_call_invalid;
        }
        const std::uint32_t d = attr.stVencAttr.u32OutFifoDepth;
        // Held streams count too. With 2 pending and 1 held, a depth of 3 is accepted and 2 is
        // refused.
        if ((d == 0 ? k_default_depth : d) < c.pending.size() + c.held.size()) {
            return k_call_busy;
        }
        const std::int32_t rc = adopt_attr(c, attr, svct);
        // A greater depth may be the room a send_frame is waiting for.
        changed_.notify_all();
        return rc;
    });
}

std::int32_t encoder::get_attr(std::int32_t chn, TM_VENC_CHN_ATTR_T* attr,
                               std::vector<std::uint8_t>* svct) const {
    return with_channel(chn, [&](const channel& c) {
        svct->clear();
        if (c.attr.stGopAttr.enGopMode == TM_VENC_GOPMODE_SVC_T) {
            const TM_VENC_GOP_SVC_T_T& s = c.attr.stGopAttr.stSvcT;
            std::uint8_t* blob = nullptr;
            std::uint32_t size = 0;
            if (!pkg::svct::serialize_gop_svc_t(s.pFrameCfg, s.u32GopSize, blob, size)) {
                return k_call_no_memory;
            }
            // The table travels as bytes beside the attribute. The serializer's buffer belongs to
            // this method, which frees it once it is copied.
            svct->assign(blob, blob + size);
            std::free(blob);
        }
        *attr = c.attr;
        return k_call_ok;
    });
}

std::int32_t encoder::start(std::int32_t chn, const TM_VENC_RECV_PIC_PARAM_T& param) {
    // -1 means no limit and a positive number is the count of pictures to take; zero and anything
    // below -1 are refused. Starting a channel that already receives sets the count anew.
    if (param.s32RecvPicNum == 0 || param.s32RecvPicNum < -1) {
        return k_call_invalid;
    }
    return with_channel(chn, [&](channel& c) {
        c.receiving = true;
        c.pictures_left = param.s32RecvPicNum;
        return k_call_ok;
    });
}

// Streams already made stay and can still be fetched; stopping is also what lets destroy and reset
// through.
std::int32_t encoder::stop(std::int32_t chn) {
    return with_channel(chn, [&](channel& c) {
        c.receiving = false;
        return k_call_ok;
    });
}

std::int32_t encoder::reset(std::int32_t chn) {
    return with_channel(chn, [&](channel& c) {
        if (c.receiving) {
            return k_call_busy;
        }
        drop_streams(c);
        // The next picture of a video channel is an IDR again, with sequence number 0. Attribute,
        // settings and user data stay, and so does the serial, so a waiting get_stream goes on
        // waiting.
        c.encoded = 0;
        c.idr_requested = false;
        changed_.notify_all();
        return k_call_ok;
    });
}

std::int32_t encoder::request_idr(std::int32_t chn, std::int32_t) {
    return with_channel(chn, [&](channel& c) {
        // The flag stays until a picture has been encoded, so several requests before that give
        // one IDR. The second argument is not used.
        c.idr_requested = true;
        return k_call_ok;
    });
}

std::int32_t encoder::query(std::int32_t chn, TM_VENC_CHN_STATUS_T* status) const {
    return with_channel(chn, [&](const channel& c) {
        TM_VENC_CHN_STATUS_T s{};
        for (const stream_record& r : c.pending) {
            // Only streams not yet fetched are counted; held ones are the caller's already.
            s.u32LeftStreamBytes += r.info.stPack.u32Len;
        }
        s.u32LeftStreamFrames = static_cast<std::uint32_t>(c.pending.size());
        s.u32CurPacks = c.pending.empty() ? 0 : 1;
        // Without a limit the stored -1 shows up here as 4294967295.
        s.u32LeftRecvPics = static_cast<std::uint32_t>(c.pictures_left);
        s.u32EncodedFrames = static_cast<std::uint32_t>(c.encoded);
        *status = s;
        return k_call_ok;
    });
}

// Returns the address of the new copy, which the caller then owns, or 0 when there is no memory.
std::uint64_t encoder::place(const std::vector<std::uint8_t>& stream) {
    const std::uint64_t address = memory_.allocate(stream.size());
    std::uint8_t* at = address != 0 ? memory_.range(address, stream.size()) : nullptr;
    if (at == nullptr) {
        return 0;
    }
    std::memcpy(at, stream.data(), stream.size());
    return address;
}

// Writes the picture's stream and queues it; the queue has room.
std::int32_t encoder::encode(std::int32_t chn, channel& c, const video::frame& frame,
                             const std::vector<std::uint8_t>& picture) {
    const TM_VENC_ATTR_T& v = c.attr.stVencAttr;
    const std::uint32_t gop = c.attr.stRcAttr.u32Gop;
    stream_head_fields head;
    head.channel = chn;
    head.payload_type = v.enType;
    // With a GOP of 30, pictures 0, 30 and 60 are IDR. A request at picture 35 adds one there but
    // does not move the cycle, so 60 is still the next. A GOP of 0 leaves just the first picture
    // and the requested ones.
    head.data_type = picture_payload(v.enType) ? TM_VENC_DATA_PICTURE
                     : (c.encoded == 0 || c.idr_requested || (gop != 0 && c.encoded % gop == 0))
                         ? TM_VENC_DATA_IDR
                         : TM_VENC_DATA_P;
    head.width = frame.u32Width;
    head.height = frame.u32Height;
    head.format = frame.enImgFormat;
    head.seq = c.encoded;
    head.pts = frame.u64PTS;
    // User data goes out with a single picture; the bytes stay in the channel afterwards for
    // get_user_data.
    const std::vector<std::uint8_t> stream = c.user_data_unsent
                                                 ? make_stream(head, c.user_data, picture)
                                                 : make_stream(head, {}, picture);
    const std::uint64_t address = place(stream);
    // Nothing in the channel has changed yet, so the sequence number, the IDR request and the
    // unsent user data are still there for the next picture.
    if (address == 0) {
        return k_call_no_memory;
    }
    stream_record r;
    r.address = address;
    TM_VENC_PACK_T& pack = r.info.stPack;
    // This address is also the key by which release_stream finds the record again.
    pack.u64PhyAddr = address;
    pack.u64VirAddr = address;
    pack.u32Len = static_cast<std::uint32_t>(stream.size());
    pack.u64PTS = head.pts;
    pack.u64SeqNum = head.seq;
    pack.enType = static_cast<TM_PAYLOAD_TYPE_E>(head.payload_type);
    pack.enDataType = static_cast<TM_VENC_DATA_TYPE_E>(head.data_type);
    pack.bFrameEnd = 1;
    pack.u32UserDataLen = c.user_data_unsent ? static_cast<std::uint32_t>(c.user_data.size()) : 0;
    r.info.u32PackCount = 1;
    r.info.u32Seq = static_cast<std::uint32_t>(head.seq);
    r.info.VeChn = chn;
    r.info.u32Width = head.width;
    r.info.u32Height = head.height;
    c.pending.push_back(r);
    ++c.encoded;
    c.idr_requested = false;
    c.user_data_unsent = false;
    // A channel started for 2 pictures goes from 2 to 1 to 0 and then stops receiving by itself.
    // The -1 of an unlimited channel fails the first test and is not counted down.
    if (c.pictures_left > 0 && --c.pictures_left == 0) {
        c.receiving = false;
    }
    changed_.notify_all();
    return k_call_ok;
}

std::int32_t encoder::send_frame(std::int32_t chn, const TM_VIDEO_FRAME_INFO_T& info,
                                 std::int32_t timeout_ms) {
    const video::frame frame = video::frame_of(info).stVFrame;
    std::unique_lock<std::mutex> lock(lock_);
    channel* c = nullptr;
    if (const std::int32_t rc = channel_of(chn, &c)) {
        return rc;
    }
    if (!c->receiving) {
        return k_call_busy;
    }
    if (frame.u32Width > c->attr.stVencAttr.u32MaxPicWidth ||
        frame.u32Height > c->attr.stVencAttr.u32MaxPicHeight) {
        return k_call_invalid;
    }
    // The picture is copied before the wait, so later changes to the frame's memory do not reach
    // the stream.
    std::vector<std::uint8_t> picture;
    if (const std::int32_t rc = read_picture(memory_, frame, &picture)) {
        return rc;
    }
    // The channel may go or change while the picture waits for room.
    const std::uint64_t serial = c->serial;
    // The wait also ends when the channel is gone, replaced or stopped. The look-up comes first
    // because c may point to a destroyed channel, and it is null when the look-up fails. With a
    // depth of 4, 3 pending and 1 held leave no room; fetching a stream does not help, releasing
    // one does.
    const auto room = [&] {
        return channel_of(chn, &c) != k_call_ok || c->serial != serial || !c->receiving ||
               c->pending.size() + c->held.size() < depth(*c);
    };
    if (!wait_for(changed_, lock, timeout_ms, room)) {
        return k_call_no_space;
    }
    // The end of the wait does not yet mean room, so the possible reasons are told apart here: no
    // channel, another channel under the number, or a stopped one.
    if (const std::int32_t rc = channel_of(chn, &c)) {
        return rc;
    }
    if (c->serial != serial) {
        return k_call_no_entry;
    }
    return c->receiving ? encode(chn, *c, frame, picture) : k_call_busy;
}

// Whether the channel receives is not asked, so the streams of a stopped channel can still be
// drained.
std::int32_t encoder::get_stream(std::int32_t chn, std::int32_t timeout_ms,
                                 TM_VENC_STREAM_T* stream) {
    std::unique_lock<std::mutex> lock(lock_);
    channel* c = nullptr;
    if (const std::int32_t rc = channel_of(chn, &c)) {
        return rc;
    }
    const std::uint64_t serial = c->serial;
    const auto ready = [&] {
        return channel_of(chn, &c) != k_call_ok || c->serial != serial || !c->pending.empty();
    };
    if (!wait_for(changed_, lock, timeout_ms, ready)) {
        return k_video_no_data;
    }
    if (const std::int32_t rc = channel_of(chn, &c)) {
        return rc;
    }
    if (c->serial != serial) {
        return k_call_no_entry;
    }
    // The stream keeps its memory and its place in the depth until it is released. Since the sum
    // of both lists stays the same, no sender needs waking.
    c->held.push_back(c->pending.front());
    c->pending.pop_front();
    *stream = c->held.back().info;
    return k_call_ok;
}

std::int32_t encoder::release_stream(std::int32_t chn, const TM_VENC_STREAM_T& stream) {
    return with_channel(chn, [&](channel& c) {
        // Only fetched streams are searched, so one still pending, or one released before, gives
        // k_call_invalid.
        for (auto it = c.held.begin(); it != c.held.end(); ++it) {
            if (it->address == stream.stPack.u64PhyAddr) {
                memory_.release(it->address);
                c.held.erase(it);
                // This is what gives a send_frame waiting on a full channel its room.
                changed_.notify_all();
                return k_call_ok;
            }
        }
        return k_call_invalid;
    });
}

std::int32_t encoder::stream_buf_info(std::int32_t chn, TM_VENC_STREAM_BUF_INFO_T* info) const {
    return with_channel(chn, [&](const channel& c) {
        TM_VENC_STREAM_BUF_INFO_T i{};
        // The addresses are those of the oldest pending stream, or zero when there is none, while
        // the length covers all pending streams.
        if (!c.pending.empty()) {
            i.u64PhyAddr = c.pending.front().address;
            i.u64UserAddr = c.pending.front().address;
        }
        for (const stream_record& r : c.pending) {
            i.u32DataLen += r.info.stPack.u32Len;
        }
        i.u32BufSize = c.attr.stVencAttr.u32BufSize;
        *info = i;
        return k_call_ok;
    });
}

std::int32_t encoder::jpeg_encode(TM_JPEG_ENCODE_ONCE_PARAMS_T* params) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialised_) {
        return k_call_not_permitted;
    }
    std::vector<std::uint8_t> picture;
    const video::frame frame = video::frame_of(params->stFrame);
    if (const std::int32_t rc = read_picture(memory_, frame, &picture)) {
        return rc;
    }
    stream_head_fields head;
    // No channel is involved, so the head carries -1, and the sequence number comes from a counter
    // of its own.
    head.channel = -1;
    head.payload_type = TM_PT_JPEG;
    head.data_type = TM_VENC_DATA_PICTURE;
    head.width = frame.u32Width;
    head.height = frame.u32Height;
    head.format = frame.enImgFormat;
    head.seq = jpeg_pictures_;
    head.pts = frame.u64PTS;
    const std::vector<std::uint8_t> stream = make_stream(head, {}, picture);
    // The size is known only after the stream is built. A buffer too small, or one outside card
    // memory, leaves the parameters and the counter untouched.
    if (stream.size() > params->u32OutBufSize) {
        return k_call_no_space;
    }
    std::uint8_t* out = memory_.range(params->u64OutPhyAddr, stream.size());
    if (out == nullptr) {
        return k_call_bad_address;
    }
    std::memcpy(out, stream.data(), stream.size());
    params->u32OutLen = static_cast<std::uint32_t>(stream.size());
    ++jpeg_pictures_;
    return k_call_ok;
}

std::int32_t encoder::set_roi(std::int32_t chn, const TM_VENC_ROI_ATTR_T& roi) {
    return with_channel(chn, [&](channel& c) {
        if (roi.u32Index >= TM_VENC_MAX_ROI_NUM) {
            return k_call_invalid;
        }
        // The region is kept for get_roi; encode does not read it.
        c.roi[roi.u32Index] = roi;
        return k_call_ok;
    });
}

std::int32_t encoder::get_roi(std::int32_t chn, std::uint32_t index,
                              TM_VENC_ROI_ATTR_T* roi) const {
    return with_channel(chn, [&](const channel& c) {
        if (index >= TM_VENC_MAX_ROI_NUM) {
            return k_call_invalid;
        }
        *roi = c.roi[index];
        // A region that was never set still answers with the index asked for.
        roi->u32Index = index;
        return k_call_ok;
    });
}

// JPEG parameters belong to the channels that make pictures.
std::int32_t encoder::store(std::int32_t chn, setting which, const void* value, std::size_t size) {
    return with_channel(chn, [&](channel& c) {
        if (which == setting::jpeg && !picture_payload(c.attr.stVencAttr.enType)) {
            return k_call_invalid;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(value);
        // The value is kept as plain bytes with its size, so one map serves settings of different
        // types.
        c.settings[which].assign(bytes, bytes + size);
        return k_call_ok;
    });
}

std::int32_t encoder::load(std::int32_t chn, setting which, void* value, std::size_t size) const {
    return with_channel(chn, [&](const channel& c) {
        if (which == setting::jpeg && !picture_payload(c.attr.stVencAttr.enType)) {
            return k_call_invalid;
        }
        const auto it = c.settings.find(which);
        // A setting that was never stored, or was stored with another size, reads as zeros and
        // still succeeds.
        if (it == c.settings.end() || it->second.size() != size) {
            std::memset(value, 0, size);
        } else {
            std::memcpy(value, it->second.data(), size);
        }
        return k_call_ok;
    });
}

std::int32_t encoder::set_mod_param(std::uint32_t type, const TM_VENC_MOD_PARAM_T& param) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialised_) {
        return k_call_not_permitted;
    }
    if (type >= TM_VENC_TYPE_COUNT) {
        return k_call_invalid;
    }
    // These belong to the encoder and not to a channel: they outlast destroyed channels and go
    // back to their defaults in deinit.
    mod_params_[type] = param;
    return k_call_ok;
}

std::int32_t encoder::get_mod_param(std::uint32_t type, TM_VENC_MOD_PARAM_T* param) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialised_) {
        return k_call_not_permitted;
    }
    if (type >= TM_VENC_TYPE_COUNT) {
        return k_call_invalid;
    }
    *param = mod_params_[type];
    return k_call_ok;
}

std::int32_t encoder::set_user_data(std::int32_t chn, const TM_VENC_USR_DATA_T& user,
                                    const pkg::array& bytes) {
    // The size in the descriptor must agree with the bytes that came along.
    if (bytes.size != user.u32DataSize || bytes.size > k_max_user_data) {
        return k_call_invalid;
    }
    return with_channel(chn, [&](channel& c) {
        // New data replaces data not yet sent. An empty set clears it: the next stream carries
        // none and get_user_data finds none, but the sequence number still goes up.
        c.user_data.assign(bytes.data, bytes.data + bytes.size);
        c.user_data_unsent = bytes.size != 0;
        ++c.user_data_seq;
        return k_call_ok;
    });
}

std::int32_t encoder::get_user_data(std::int32_t chn, TM_VENC_USR_DATA_T* user,
                                    std::vector<std::uint8_t>* bytes) const {
    return with_channel(chn, [&](const channel& c) {
        // Reading does not use the data up, and it makes no difference whether a stream has
        // already carried it.
        if (c.user_data.empty()) {
            return k_video_no_data;
        }
        TM_VENC_USR_DATA_T u{};
        u.u32Seq = c.user_data_seq;
        u.u32DataSize = static_cast<std::uint32_t>(c.user_data.size());
        *user = u;
        *bytes = c.user_data;
        return k_call_ok;
    });
}

std::int32_t encoder::group_add(std::int32_t grp, std::int32_t chn) {
    if (grp < 0 || grp >= TM_VENC_MAX_GRP_NUM) {
        return k_call_invalid;
    }
    // Looking up the channel keeps groups to channels that exist. Adding one twice to the same
    // group gives k_call_exists, but it may be in several groups.
    return with_channel(chn, [&](channel& c) {
        return groups_[grp].insert(chn).second ? k_call_ok : k_call_exists;
    });
}

std::int32_t encoder::group_delete(std::int32_t grp, std::int32_t chn) {
    if (grp < 0 || grp >= TM_VENC_MAX_GRP_NUM) {
        return k_call_invalid;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialised_) {
        return k_call_not_permitted;
    }
    // No channel look-up is needed, as destroy has already taken its channel out of the groups.
    return groups_[grp].erase(chn) != 0 ? k_call_ok : k_call_no_entry;
}

std::int32_t encoder::group_clear(std::int32_t grp) {
    if (grp < 0 || grp >= TM_VENC_MAX_GRP_NUM) {
        return k_call_invalid;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialised_) {
        return k_call_not_permitted;
    }
    groups_[grp].clear();
    return k_call_ok;
}

std::int32_t encoder::group_query(std::int32_t grp, TM_VENC_SELECT_GRP_PARAM_T* param) const {
    if (grp < 0 || grp >= TM_VENC_MAX_GRP_NUM) {
        return k_call_invalid;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialised_) {
        return k_call_not_permitted;
    }
    TM_VENC_SELECT_GRP_PARAM_T p{};
    for (const std::int32_t chn : groups_[grp]) {
        p.u16ChnInGrp[p.u16TotalChnNum++] = static_cast<std::uint16_t>(chn);
    }
    *param = p;
    return k_call_ok;
}

std::int32_t encoder::select(std::int32_t grp, std::int32_t timeout_ms,
                             TM_CHN_STREAM_STATUS_T* status) {
    if (grp < 0 || grp >= TM_VENC_MAX_GRP_NUM) {
        return k_call_invalid;
    }
    std::unique_lock<std::mutex> lock(lock_);
    if (!initialised_) {
        return k_call_not_permitted;
    }
    TM_CHN_STREAM_STATUS_T s{};
    const auto ready = [&] {
        // The status is built afresh at every test, or entries from an earlier one would remain.
        // If channel 2 has 3 pending streams and channel 5 has none, the result is the single
        // entry {2, 3}.
        s = {};
        for (const std::int32_t chn : groups_[grp]) {
            const auto it = channels_.find(chn);
            if (it != channels_.end() && !it->second.pending.empty()) {
                s.astChnStream[s.u32TotalChnNum++] = {
                    chn, static_cast<std::uint32_t>(it->second.pending.size())};
            }
        }
        return !initialised_ || s.u32TotalChnNum != 0;
    };
    // A time-out and a deinit during the wait both end here, and initialised_ tells them apart. On
    // success no stream is taken, so another caller may fetch it before this one does.
    if (!wait_for(changed_, lock, timeout_ms, ready) || !initialised_) {
        return initialised_ ? k_video_no_data : k_call_not_permitted;
    }
    *status = s;
    return k_call_ok;
}

}  // namespace tirm::sim::card_detail
