// The IVPS module: groups with their channels, frame queues and attributes,
// regions, GDC work objects, and the one-shot engines that compute on
// pictures in card memory (ivps_picture.h).
//
// What the simulated engines compute:
// - A group passes each frame it is sent, unchanged (the same 232 bytes and
//   the same picture in card memory), to the queue of every enabled channel,
//   to its own output queue (GetGrpFrame) and, when backup frames are on, to
//   its backup queue (GetDebugFifoFrame). A full queue drops its oldest
//   frame. A frame taken from a queue is held until it is released.
// - CmmCopy (source address, destination address, size) copies card memory.
// - CropResize (every form), Dewarp and a GDC work run scale the source's crop
//   rectangle (a crop box, for the boxed forms) to the destination by nearest
//   neighbour; the crop-resize, dewarp and GDC attributes change nothing.
// - Csc converts between the luma-only and the two semi-planar formats;
//   FlipAndRotation mirrors, flips and turns by quarter turns.
// - AlphaBlending blends the second frame over the first at the position
//   (x in the low 16 bits, y in the high 16 bits) with the alpha given (the
//   first byte of the V2 structure); the V3 forms, whose overlay lives in
//   their structure, copy the source to the destination.
// - DrawMosaic pixelates each area (x, y, width, height as 16-bit values,
//   then a 32-bit block size); DrawRect, DrawLine and DrawPolygon draw into
//   the luma of a canvas (tirm/sim/picture.h) with the colour's low byte;
//   DrawOsd checks its frame and entries and draws nothing.
// - The pyramid calls answer their second structure unchanged, the fisheye
//   queries the query point, and the duty cycle the caller's structure (the
//   engines report no load).
//
// A call with a time-out waits for its frame at most that long, and never
// longer than k_longest_wait (module.h), so that no call holds a card stream
// for ever.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/ivps/ivps_picture.h"
#include "modules/modules.h"
#include "tirm_native/tm_ivps.h"

namespace tirm::sim::card_detail {
namespace {

using api = pkg::native::IVPS_API;

// The card's tables: group ids 0 to 63, channels 0 to 4 of each, filters 0 to
// 255, region handles and GDC work ids from 0.
inline constexpr std::int32_t k_groups = 64;
// Also the size of group::channels, so an id checked against it is a valid index there.
inline constexpr std::int32_t k_channels = 5;
// Filters have no objects of their own. This bounds the keys of the by_filter maps and of region
// attachments, whose entries appear when a call first names them.
inline constexpr std::int32_t k_filters = 256;
inline constexpr std::int32_t k_regions = 128;
inline constexpr std::int32_t k_gdc_works = 16;
// Frames a queue keeps; backup frames a group may keep.
inline constexpr std::size_t k_queue_depth = 4;
// The largest depth a caller may ask for in enable_backup; the other queues stay at k_queue_depth.
inline constexpr std::uint8_t k_backup_depth = 8;
// Entries an array call may carry (boxes, frames, areas, points).
inline constexpr std::int32_t k_largest_count = 256;

// Compares all bytes, so a caller must hand a frame back exactly as it was taken. A change to one
// field makes the release answer k_call_no_entry.
bool same_frame(const TM_VIDEO_FRAME_T& a, const TM_VIDEO_FRAME_T& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

template <typename T>
using by_filter = std::map<std::int32_t, T>;

// Frames waiting to be taken, and the frames taken and not yet released.
struct frame_queue {
    // Oldest frame at the front.
    std::deque<TM_VIDEO_FRAME_T> ready;
    // Held frames do not count against depth, so a slow release never blocks new frames.
    std::vector<TM_VIDEO_FRAME_T> held;
    std::size_t depth = k_queue_depth;

    // Makes room before it adds, so ready never grows past depth: with depth 4 and frames 1 to 4
    // waiting, frame 5 leaves 2 to 5. The depth must be at least 1, or the pop would run on an
    // empty queue; enable_backup refuses 0 for this reason.
    void push(const TM_VIDEO_FRAME_T& f) {
        if (ready.size() >= depth) {
            ready.pop_front();
        }
        ready.push_back(f);
    }
    // Moves the oldest frame from ready to held and copies it to the caller. On an empty queue it
    // answers false and leaves *f as it was.
    bool take(TM_VIDEO_FRAME_T* f) {
        if (ready.empty()) {
            return false;
        }
        *f = ready.front();
        ready.pop_front();
        held.push_back(*f);
        return true;
    }
    // Erases one match, so a frame sent and taken twice needs two releases. A frame still waiting
    // in ready cannot be released.
    std::int32_t release(const TM_VIDEO_FRAME_T& f) {
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (same_frame(*it, f)) {
                held.erase(it);
                return k_call_ok;
            }
        }
        return k_call_no_entry;
    }
    // Forgets the held frames too, so a later release of a frame taken before answers
    // k_call_no_entry. The depth is kept.
    void clear() {
        ready.clear();
        held.clear();
    }
};

// Frame delivery looks at enabled and frames. The other members are stored by the attribute calls
// and, where a Get exists, answered back; they do not alter the frames.
struct channel {
    bool enabled = false;
    by_filter<TM_IVPS_CHN_ATTR_T> attrs;
    by_filter<TM_IVPS_LDC_ATTR_T> ldc;
    TM_IVPS_POOL_ATTR_T pool{};
    TM_IVPS_USER_FRAME_RATE_CTRL_T frame_rate{};
    frame_queue frames;
};

// started gates send_frame, and backup decides whether a sent frame also goes to backup_frames. As
// in a channel, the attribute members are storage that leaves the frames unchanged. A new group is
// stopped, without backup and with its channels disabled.
struct group {
    TM_IVPS_GRP_ATTR_T attr{};
    TM_IVPS_PIPELINE_ATTR_T pipeline{};
    TM_IVPS_CROP_INFO_T crop{};
    by_filter<TM_IVPS_LDC_ATTR_T> ldc;
    TM_IVPS_POOL_ATTR_T pool{};
    TM_IVPS_USER_FRAME_RATE_CTRL_T frame_rate{};
    bool started = false;
    frame_queue output;
    bool backup = false;
    frame_queue backup_frames;
    std::array<channel, k_channels> channels;

    void clear_frames() {
        output.clear();
        backup_frames.clear();
        for (channel& c : channels) {
            c.frames.clear();
        }
    }
};

// data is kept as the caller gave it and is not drawn onto frames. filters keeps the region from
// being destroyed while it is attached, and being a set it holds a pair once.
struct region {
    TM_IVPS_RGN_UPDATE_T data{};
    std::set<std::pair<std::int32_t, std::int32_t>> filters;  // (group, filter)
};

// gdc_run refuses a work until gdc_set has set configured. attr and mesh are kept with it but do
// not influence the scaling.
struct gdc_work {
    bool configured = false;
    TM_IVPS_GDC_ATTR_T attr{};
    std::vector<std::uint8_t> mesh;
};

// What an attribute member is: its owner, its value, whether it is kept by
// filter, and how many ids name it.
template <typename Member>
struct attribute;
// Matches a plain member, such as &group::crop or &channel::pool.
template <typename Owner, typename T>
struct attribute<T Owner::*> {
    using owner = Owner;
    using value = T;
    static constexpr bool filtered = false;
    // The ids a caller sends before the value: the group for &group::crop, the group and the
    // channel for &channel::pool.
    static constexpr std::size_t ids = std::is_same_v<Owner, group> ? 1 : 2;
};
// The more specialised match, so a member that is a by_filter map lands here and value is the
// map's element type, not the map.
template <typename Owner, typename T>
struct attribute<by_filter<T> Owner::*> {
    using owner = Owner;
    using value = T;
    static constexpr bool filtered = true;
    // One id more than the plain form, with the filter last: two for &group::ldc, three for
    // &channel::attrs.
    static constexpr std::size_t ids = std::is_same_v<Owner, group> ? 2 : 3;
};

// Copies the bytes because an offset in a packed entry need not be aligned for a direct 16-bit
// read.
std::uint16_t u16_at(const std::uint8_t* b, std::size_t offset) {
    std::uint16_t v = 0;
    std::memcpy(&v, b + offset, sizeof(v));
    return v;
}

std::uint32_t u32_at(const std::uint8_t* b, std::size_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, b + offset, sizeof(v));
    return v;
}

// An area as four 16-bit values: x, y, width, height.
area area_at(const std::uint8_t* b) {
    // Crop boxes, mosaic entries and rectangles all begin with these eight bytes, so the three
    // callers share this reader.
    return {u16_at(b, 0), u16_at(b, 2), u16_at(b, 4), u16_at(b, 6)};
}

// True when the run holds exactly count entries of `entry` bytes.
bool holds(const pkg::array& run, std::int32_t count, std::uint32_t entry) {
    // The sign is tested before the conversion, as a negative count would become a huge unsigned
    // one. After a true answer, entry i for 0 <= i < count lies inside the run. A count of 0 with
    // an empty run is accepted.
    return count >= 0 && count <= k_largest_count &&
           run.size == static_cast<std::uint64_t>(count) * entry;
}

// The constructor's table leads each API id to a handler, which reads its parameters, does its
// work and answers a status through finish or, for a region handle, through pack. Handlers that
// touch the tables hold lock_, and a pointer from a look-up is valid just as long as the lock is
// held. The one-shot picture operations work on card memory without the lock, except gdc_run,
// which needs its work object to stay in place.
class ivps_module final : public module_frame<ivps_module, pkg::native::IVPS> {
  public:
    explicit ivps_module(const module_resources& resources);

  private:
    // Looks-ups under lock_: a status and the object, null unless k_call_ok.
    std::int32_t group_of(std::int32_t id, group** out);
    std::int32_t channel_of(std::int32_t group_id, std::int32_t id, channel** out);
    std::int32_t region_of(std::int32_t handle, region** out);
    // Waits (lock_ held) until the queue that `queue_of` finds has a frame or is
    // gone; the frame taken, else the status.
    template <typename Find>
    std::int32_t take_frame(std::unique_lock<std::mutex>& hold, std::int32_t timeout_ms,
                            Find queue_of, TM_VIDEO_FRAME_T* frame);
    // A call whose only parameter is a group: the operation's status on it
    // (group, id), under lock_; waiting calls look again afterwards.
    template <typename Operation>
    void on_group(const params& in, answer& out, Operation op);
    // The picture of a frame's bytes.
    std::int32_t view(const TM_VIDEO_FRAME_T& frame, picture_view* out) {
        // Answers the status of view_picture; out is used by the callers just when that is
        // k_call_ok.
        return view_picture(memory_, &frame, out);
    }
    // A one-shot operation on two frames: their pictures, then the operation.
    template <typename Operation>
    std::int32_t on_pictures(const TM_VIDEO_FRAME_T& src, const TM_VIDEO_FRAME_T& dst,
                             Operation op);

    void init(const params& in, answer& out);
    void deinit(const params& in, answer& out);
    void create_group(const params& in, answer& out);
    void create_group_ex(const params& in, answer& out);
    void destroy_group(const params& in, answer& out);
    void start_group(const params& in, answer& out);
    void stop_group(const params& in, answer& out);
    void reset_group(const params& in, answer& out);
    void enable_channel(const params& in, answer& out);  // and DisableChn
    void send_frame(const params& in, answer& out);
    void get_channel_frame(const params& in, answer& out);
    void release_channel_frame(const params& in, answer& out);
    void get_group_frame(const params& in, answer& out);      // and GetDebugFifoFrame
    void release_group_frame(const params& in, answer& out);  // and ReleaseDebugFifoFrame
    void enable_backup(const params& in, answer& out);
    void disable_backup(const params& in, answer& out);
    void duty_cycle(const params& in, answer& out);
    // The Set and Get of an attribute that Field names: a member of a group
    // (ids: group) or of a channel (ids: group, channel), whole or by filter
    // (one more id: the filter). A Get of one never set answers zeros.
    template <auto Field>
    void set_attribute(const params& in, answer& out);
    template <auto Field>
    void get_attribute(const params& in, answer& out);
    template <auto Field>
    std::int32_t attribute_at(const std::array<std::int32_t, attribute<decltype(Field)>::ids>& ids,
                              bool set, typename attribute<decltype(Field)>::value** out);

    void region_create(const params& in, answer& out);
    void region_destroy(const params& in, answer& out);
    void region_attach(const params& in, answer& out);  // and DetachFromFilter
    void region_update(const params& in, answer& out);

    void cmm_copy(const params& in, answer& out);
    void flip_rotation(const params& in, answer& out);
    void csc(const params& in, answer& out);
    void crop_resize_one(const params& in, answer& out);  // and Dewarp
    void crop_resize_v4(const params& in, answer& out);
    void crop_resize_boxes(const params& in, answer& out);
    void crop_resize_frames(const params& in, answer& out);
    void alpha_blending(const params& in, answer& out);  // and AlphaBlendingV2Vgp
    void alpha_blending_v3(const params& in, answer& out);
    void draw_osd(const params& in, answer& out);
    void draw_mosaic(const params& in, answer& out);
    void set_scale_level(const params& in, answer& out);
    void get_scale_level(const params& in, answer& out);
    void draw_lines(const params& in, answer& out);  // DrawLine and DrawPolygon
    void draw_rect(const params& in, answer& out);
    void pyramid(const params& in, answer& out);
    void gdc_create(const params& in, answer& out);
    void gdc_set(const params& in, answer& out);
    void gdc_run(const params& in, answer& out);
    void gdc_destroy(const params& in, answer& out);
    void fisheye_query(const params& in, answer& out);

    card_memory& memory_;
    // Guards every member below it. Each handler takes it once and the look-ups expect it held, so
    // a look-up must not lock it again.
    std::mutex lock_;
    std::condition_variable frames_;  // a queue got a frame, or went away
    // Tested by the group and region calls. GDC works, coefficient levels and the picture
    // operations do not depend on it.
    bool initialised_ = false;
    // An id that is present is a created group; there is no separate in-use flag, and erasing the
    // entry ends its queues as well.
    std::map<std::int32_t, group> groups_;
    std::map<std::int32_t, region> regions_;
    // Not cleared by deinit, so a work id stays valid across a Deinit and a new Init.
    std::map<std::int32_t, gdc_work> gdc_works_;
    // Coefficient levels by engine command and scale input.
    std::map<std::pair<std::int32_t, std::array<std::uint8_t, 8>>, TM_IVPS_SCALE_COEF_LEVEL_T>
        scale_levels_;
};

// Several ids may share a handler; where they differ in behaviour, the handler asks in.api() which
// one was called, so a new id on a shared handler needs a look at that test. The attribute entries
// name a member pointer, from which the ids, the value type and the filter handling follow.
// memory_ is a reference, so the card memory must outlive the module.
ivps_module::ivps_module(const module_resources& resources)
    : module_frame(
          resources.card,
          {
              {api::TM_IVPS_Init, &ivps_module::init},
              {api::TM_IVPS_Deinit, &ivps_module::deinit},
              {api::TM_IVPS_CreateGrp, &ivps_module::create_group},
              {api::TM_IVPS_CreateGrpEx, &ivps_module::create_group_ex},
              {api::TM_IVPS_DestoryGrp, &ivps_module::destroy_group},
              {api::TM_IVPS_SetPipelineAttr, &ivps_module::set_attribute<&group::pipeline>},
              {api::TM_IVPS_GetPipelineAttr, &ivps_module::get_attribute<&group::pipeline>},
              {api::TM_IVPS_StartGrp, &ivps_module::start_group},
              {api::TM_IVPS_StopGrp, &ivps_module::stop_group},
              {api::TM_IVPS_ResetGrp, &ivps_module::reset_group},
              {api::TM_IVPS_EnableChn, &ivps_module::enable_channel},
              {api::TM_IVPS_DisableChn, &ivps_module::enable_channel},
              {api::TM_IVPS_SendFrame, &ivps_module::send_frame},
              {api::TM_IVPS_GetChnFrame, &ivps_module::get_channel_frame},
              {api::TM_IVPS_ReleaseChnFrame, &ivps_module::release_channel_frame},
              {api::TM_IVPS_GetGrpFrame, &ivps_module::get_group_frame},
              {api::TM_IVPS_ReleaseGrpFrame, &ivps_module::release_group_frame},
              {api::TM_IVPS_GetDebugFifoFrame, &ivps_module::get_group_frame},
              {api::TM_IVPS_ReleaseDebugFifoFrame, &ivps_module::release_group_frame},
              {api::TM_IVPS_SetGrpLDCAttr, &ivps_module::set_attribute<&group::ldc>},
              {api::TM_IVPS_GetGrpLDCAttr, &ivps_module::get_attribute<&group::ldc>},
              {api::TM_IVPS_SetChnLDCAttr, &ivps_module::set_attribute<&channel::ldc>},
              {api::TM_IVPS_GetChnLDCAttr, &ivps_module::get_attribute<&channel::ldc>},
              {api::TM_IVPS_SetGrpPoolAttr, &ivps_module::set_attribute<&group::pool>},
              {api::TM_IVPS_SetChnPoolAttr, &ivps_module::set_attribute<&channel::pool>},
              {api::TM_IVPS_SetGrpUserFRC, &ivps_module::set_attribute<&group::frame_rate>},
              {api::TM_IVPS_SetChnUserFRC, &ivps_module::set_attribute<&channel::frame_rate>},
              {api::TM_IVPS_SetGrpCrop, &ivps_module::set_attribute<&group::crop>},
              {api::TM_IVPS_GetGrpCrop, &ivps_module::get_attribute<&group::crop>},
              {api::TM_IVPS_SetChnAttr, &ivps_module::set_attribute<&channel::attrs>},
              {api::TM_IVPS_GetChnAttr, &ivps_module::get_attribute<&channel::attrs>},
              {api::TM_IVPS_EnableBackupFrame, &ivps_module::enable_backup},
              {api::TM_IVPS_DisableBackupFrame, &ivps_module::disable_backup},
              {api::TM_IVPS_GetEngineDutyCycle, &ivps_module::duty_cycle},
              {api::TM_IVPS_RGN_Create, &ivps_module::region_create},
              {api::TM_IVPS_RGN_Destroy, &ivps_module::region_destroy},
              {api::TM_IVPS_RGN_AttachToFilter, &ivps_module::region_attach},
              {api::TM_IVPS_RGN_DetachFromFilter, &ivps_module::region_attach},
              {api::TM_IVPS_RGN_Update, &ivps_module::region_update},
              {api::TM_IVPS_CmmCopyTdp, &ivps_module::cmm_copy},
              {api::TM_IVPS_CmmCopyVpp, &ivps_module::cmm_copy},
              {api::TM_IVPS_CmmCopyVgp, &ivps_module::cmm_copy},
              {api::TM_IVPS_FlipAndRotationTdp, &ivps_module::flip_rotation},
              {api::TM_IVPS_CscTdp, &ivps_module::csc},
              {api::TM_IVPS_CscVpp, &ivps_module::csc},
              {api::TM_IVPS_CscVgp, &ivps_module::csc},
              {api::TM_IVPS_CropResizeTdp, &ivps_module::crop_resize_one},
              {api::TM_IVPS_CropResizeVpp, &ivps_module::crop_resize_one},
              {api::TM_IVPS_CropResizeVgp, &ivps_module::crop_resize_one},
              {api::TM_IVPS_Dewarp, &ivps_module::crop_resize_one},
              {api::TM_IVPS_CropResizeV4Vgp, &ivps_module::crop_resize_v4},
              {api::TM_IVPS_CropResizeV2Tdp, &ivps_module::crop_resize_boxes},
              {api::TM_IVPS_CropResizeV2Vpp, &ivps_module::crop_resize_boxes},
              {api::TM_IVPS_CropResizeV2Vgp, &ivps_module::crop_resize_boxes},
              {api::TM_IVPS_CropResizeV3Vpp, &ivps_module::crop_resize_frames},
              {api::TM_IVPS_AlphaBlendingTdp, &ivps_module::alpha_blending},
              {api::TM_IVPS_AlphaBlendingVgp, &ivps_module::alpha_blending},
              {api::TM_IVPS_AlphaBlendingV2Vgp, &ivps_module::alpha_blending},
              {api::TM_IVPS_AlphaBlendingV3Tdp, &ivps_module::alpha_blending_v3},
              {api::TM_IVPS_AlphaBlendingV3Vgp, &ivps_module::alpha_blending_v3},
              {api::TM_IVPS_DrawOsdTdp, &ivps_module::draw_osd},
              {api::TM_IVPS_DrawOsdVgp, &ivps_module::draw_osd},
              {api::TM_IVPS_DrawMosaicTdp, &ivps_module::draw_mosaic},
              {api::TM_IVPS_DrawMosaicVpp, &ivps_module::draw_mosaic},
              {api::TM_IVPS_DrawMosaicVgp, &ivps_module::draw_mosaic},
              {api::TM_IVPS_SetScaleCoefLevelVpp, &ivps_module::set_scale_level},
              {api::TM_IVPS_SetScaleCoefLevelVgp, &ivps_module::set_scale_level},
              {api::TM_IVPS_GetScaleCoefLevelVpp, &ivps_module::get_scale_level},
              {api::TM_IVPS_GetScaleCoefLevelVgp, &ivps_module::get_scale_level},
              {api::TM_IVPS_DrawLine, &ivps_module::draw_lines},
              {api::TM_IVPS_DrawPolygon, &ivps_module::draw_lines},
              {api::TM_IVPS_DrawRect, &ivps_module::draw_rect},
              {api::TM_PyraLite_Gen, &ivps_module::pyramid},
              {api::TM_PyraLite_Rcn, &ivps_module::pyramid},
              {api::TM_IVPS_GdcWorkCreate, &ivps_module::gdc_create},
              {api::TM_IVPS_GdcWorkAttrSet, &ivps_module::gdc_set},
              {api::TM_IVPS_GdcWorkRun, &ivps_module::gdc_run},
              {api::TM_IVPS_GdcWorkDestroy, &ivps_module::gdc_destroy},
              {api::TM_IVPS_FisheyePointQueryDst2Src, &ivps_module::fisheye_query},
              {api::TM_IVPS_FisheyePointQuerySrc2Dst, &ivps_module::fisheye_query},
          }),
      memory_(resources.memory) {}

// ---------------------------------------------------------------- look-ups

std::int32_t ivps_module::group_of(std::int32_t id, group** out) {
    *out = nullptr;
    // The order of the checks is part of the answer: not initialised, then a bad id, then a
    // missing group. create_group relies on it, as it takes k_call_no_entry to mean a valid id
    // that is free.
    if (!initialised_) {
        return k_call_not_permitted;
    }
    if (id < 0 || id >= k_groups) {
        return k_call_invalid;
    }
    const auto it = groups_.find(id);
    if (it == groups_.end()) {
        return k_call_no_entry;
    }
    *out = &it->second;
    return k_call_ok;
}

// A group's failure is answered before the channel id is looked at. Channels exist as soon as
// their group does, so a disabled one is found too; callers that need it enabled test that
// themselves.
std::int32_t ivps_module::channel_of(std::int32_t group_id, std::int32_t id, channel** out) {
    *out = nullptr;
    group* g = nullptr;
    const std::int32_t rc = group_of(group_id, &g);
    if (rc != k_call_ok) {
        return rc;
    }
    if (id < 0 || id >= k_channels) {
        return k_call_invalid;
    }
    *out = &g->channels[static_cast<std::size_t>(id)];
    return k_call_ok;
}

// Has no range check: region_create hands out handles 0 to k_regions - 1, so any other handle is
// simply not found and gives k_call_no_entry.
std::int32_t ivps_module::region_of(std::int32_t handle, region** out) {
    *out = nullptr;
    if (!initialised_) {
        return k_call_not_permitted;
    }
    const auto it = regions_.find(handle);
    if (it == regions_.end()) {
        return k_call_no_entry;
    }
    *out = &it->second;
    return k_call_ok;
}

// Finds the queue, waits for a frame and takes it, all under the caller's lock, which is released
// while waiting. queue_of must therefore look everything up afresh and must not keep pointers
// between its calls.
template <typename Find>
std::int32_t ivps_module::take_frame(std::unique_lock<std::mutex>& hold, std::int32_t timeout_ms,
                                     Find queue_of, TM_VIDEO_FRAME_T* frame) {
    frame_queue* queue = nullptr;
    // A first look before any waiting, so a bad id or a disabled channel is answered at once.
    std::int32_t rc = queue_of(&queue);
    if (rc != k_call_ok) {
        return rc;
    }
    // Runs the look-up again at each check, because the group may have been destroyed or the
    // channel disabled meanwhile. A failing look-up ends the wait as surely as a frame does, and
    // queue is refreshed with it.
    wait_for(frames_, hold, timeout_ms, [&] {
        rc = queue_of(&queue);
        return rc != k_call_ok || !queue->ready.empty();
    });
    if (rc != k_call_ok) {
        return rc;
    }
    // The queue is still empty when the time-out has passed; take then answers false, which
    // becomes k_call_no_data.
    return queue->take(frame) ? k_call_ok : k_call_no_data;
}

// Both pictures are viewed before op runs, so a bad destination is found before anything is
// written. op receives the two views and its status is the result. No lock is taken here.
template <typename Operation>
std::int32_t ivps_module::on_pictures(const TM_VIDEO_FRAME_T& src, const TM_VIDEO_FRAME_T& dst,
                                      Operation op) {
    picture_view from;
    picture_view to;
    std::int32_t rc = view(src, &from);
    if (rc == k_call_ok) {
        rc = view(dst, &to);
    }
    return rc == k_call_ok ? op(from, to) : rc;
}

// Reads the id, looks the group up and runs op under the lock. op may erase the group, as
// destroy_group does, since g is not used after it returns.
template <typename Operation>
void ivps_module::on_group(const params& in, answer& out, Operation op) {
    std::int32_t id = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&id)) {
        std::lock_guard<std::mutex> guard(lock_);
        group* g = nullptr;
        rc = group_of(id, &g);
        if (rc == k_call_ok) {
            rc = op(*g, id);
        }
    }
    // Sent after the lock is released and also when the call failed. That costs waiting calls no
    // more than another look at their queue, and it lets them notice a group that has gone.
    frames_.notify_all();
    finish(in, out, rc);
}

// ---------------------------------------------------------------- module and groups

void ivps_module::init(const params& in, answer& out) {
    std::lock_guard<std::mutex> guard(lock_);
    std::int32_t rc = k_call_invalid;
    if (in.read()) {
        // The status is taken from the old flag, so a second Init answers k_call_exists and leaves
        // the existing groups alone.
        rc = initialised_ ? k_call_exists : k_call_ok;
        initialised_ = true;
    }
    finish(in, out, rc);
}

// Ends every group and region; GDC works and coefficient levels stay.
void ivps_module::deinit(const params& in, answer& out) {
    std::int32_t rc = k_call_invalid;
    if (in.read()) {
        std::lock_guard<std::mutex> guard(lock_);
        // Read before the flag falls; a Deinit without Init answers k_call_not_permitted.
        rc = initialised_ ? k_call_ok : k_call_not_permitted;
        initialised_ = false;
        // Groups go even when started and regions even when attached, unlike in destroy_group and
        // region_destroy, which answer k_call_busy.
        groups_.clear();
        regions_.clear();
    }
    // Calls waiting for a frame wake, look their group up again and end with k_call_not_permitted.
    frames_.notify_all();
    finish(in, out, rc);
}

void ivps_module::create_group(const params& in, answer& out) {
    std::int32_t id = 0;
    TM_IVPS_GRP_ATTR_T attr{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&id, &attr)) {
        std::lock_guard<std::mutex> guard(lock_);
        group* g = nullptr;
        rc = group_of(id, &g);
        // Here a missing group is the good case. A found one means the id is taken, and every
        // other status, such as a bad id, passes through unchanged.
        if (rc == k_call_no_entry) {
            groups_[id].attr = attr;
            rc = k_call_ok;
        } else if (rc == k_call_ok) {
            rc = k_call_exists;
        }
    }
    finish(in, out, rc);
}

// The lowest free group; -1 when there is none.
void ivps_module::create_group_ex(const params& in, answer& out) {
    TM_IVPS_GRP_ATTR_T attr{};
    std::int32_t id = -1;
    std::int32_t rc = k_call_invalid;
    if (in.read(&attr)) {
        std::lock_guard<std::mutex> guard(lock_);
        // The status presumes a full table and is corrected when the loop finds a gap. With groups
        // 0, 1 and 3 in use, the new one is 2.
        rc = initialised_ ? k_call_no_space : k_call_not_permitted;
        for (std::int32_t g = 0; initialised_ && g < k_groups; ++g) {
            if (groups_.count(g) == 0) {
                groups_[g].attr = attr;
                id = g;
                rc = k_call_ok;
                break;
            }
        }
    }
    // The id is passed on with every status, so it is -1 on failure.
    finish(in, out, rc, id);
}

void ivps_module::destroy_group(const params& in, answer& out) {
    on_group(in, out, [this](group& g, std::int32_t id) {
        // A group must be stopped before it can be destroyed; until then nothing is changed.
        if (g.started) {
            return k_call_busy;
        }
        // g refers to freed memory from here on, so the clean-up below works with id alone.
        groups_.erase(id);
        // Drops the region attachments to this group. Left in place, they would keep
        // region_destroy answering k_call_busy and would seem to belong to a later group with the
        // same id.
        for (auto& [handle, r] : regions_) {
            for (auto it = r.filters.begin(); it != r.filters.end();) {
                // erase returns the next element, which keeps the iterator valid while entries are
                // removed in the loop.
                it = it->first == id ? r.filters.erase(it) : std::next(it);
            }
        }
        return k_call_ok;
    });
}

void ivps_module::start_group(const params& in, answer& out) {
    on_group(in, out, [](group& g, std::int32_t) {
        // exchange sets the flag and returns its old value, so starting a started group changes
        // nothing and answers k_call_not_permitted.
        const bool was = std::exchange(g.started, true);
        return was ? k_call_not_permitted : k_call_ok;
    });
}

void ivps_module::stop_group(const params& in, answer& out) {
    on_group(in, out, [](group& g, std::int32_t) {
        // Stopping leaves the queues alone: frames already delivered can still be taken and
        // released, but send_frame is refused.
        const bool was = std::exchange(g.started, false);
        return was ? k_call_ok : k_call_not_permitted;
    });
}

// Drops every queued and held frame of the group and its channels.
void ivps_module::reset_group(const params& in, answer& out) {
    on_group(in, out, [](group& g, std::int32_t) {
        // The group stays started or stopped as it was, and attributes and channel states are
        // kept. A call waiting on one of its queues goes on waiting.
        g.clear_frames();
        return k_call_ok;
    });
}

// A channel disabled drops its frames.
void ivps_module::enable_channel(const params& in, answer& out) {
    std::int32_t group_id = 0;
    std::int32_t id = 0;
    std::int32_t rc = k_call_invalid;
    const bool enable = in.api() == api::TM_IVPS_EnableChn;
    if (in.read(&group_id, &id)) {
        std::lock_guard<std::mutex> guard(lock_);
        channel* c = nullptr;
        rc = channel_of(group_id, id, &c);
        if (rc == k_call_ok) {
            // Asking for the state the channel already has answers k_call_not_permitted; the
            // assignment below then changes nothing.
            rc = c->enabled == enable ? k_call_not_permitted : k_call_ok;
            c->enabled = enable;
            // Held frames go as well, so releasing one after the channel was disabled answers
            // k_call_no_entry.
            if (!enable) {
                c->frames.clear();
            }
        }
    }
    // Wakes a call waiting on this channel, which then finds it disabled and ends with
    // k_call_bad_channel.
    frames_.notify_all();
    finish(in, out, rc);
}

// ---------------------------------------------------------------- frames

void ivps_module::send_frame(const params& in, answer& out) {
    std::int32_t id = 0;
    TM_VIDEO_FRAME_T frame{};
    // Read because it is part of the parameters, but not used: push drops an old frame instead of
    // waiting for room.
    std::int32_t timeout_ms = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&id, &frame, &timeout_ms)) {
        std::lock_guard<std::mutex> guard(lock_);
        group* g = nullptr;
        rc = group_of(id, &g);
        // The group is checked before the picture, so a stopped group answers k_call_not_permitted
        // whatever the frame holds.
        if (rc == k_call_ok && !g->started) {
            rc = k_call_not_permitted;
        }
        picture_view picture;
        if (rc == k_call_ok) {
            // The view itself is not used. It is made so that a frame whose picture cannot be
            // viewed is refused before it reaches any queue.
            rc = view(frame, &picture);
        }
        if (rc == k_call_ok) {
            // Each push stores a copy of the frame structure, not of the pixels, so all queues
            // refer to the same picture in card memory. With backup on and two channels enabled,
            // one call fills four queues.
            g->output.push(frame);
            if (g->backup) {
                g->backup_frames.push(frame);
            }
            for (channel& c : g->channels) {
                // A disabled channel gets nothing and does not catch up on these frames when it is
                // enabled later.
                if (c.enabled) {
                    c.frames.push(frame);
                }
            }
        }
    }
    // Wakes all waiting calls, since they may be waiting on different queues and each must check
    // its own.
    frames_.notify_all();
    finish(in, out, rc);
}

void ivps_module::get_channel_frame(const params& in, answer& out) {
    std::int32_t group_id = 0;
    std::int32_t id = 0;
    std::int32_t timeout_ms = 0;
    TM_VIDEO_FRAME_T frame{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&group_id, &id, &timeout_ms)) {
        // A unique_lock, not a lock_guard, because the wait in take_frame has to release it and
        // take it again.
        std::unique_lock<std::mutex> hold(lock_);
        rc = take_frame(
            hold, timeout_ms,
            [&](frame_queue** queue) {
                channel* c = nullptr;
                std::int32_t found = channel_of(group_id, id, &c);
                // Tested inside the look-up, and so again after each wake, which lets a channel
                // disabled during the wait end the call.
                if (found == k_call_ok && !c->enabled) {
                    found = k_call_bad_channel;
                }
                *queue = found == k_call_ok ? &c->frames : nullptr;
                return found;
            },
            &frame);
    }
    // The frame goes out with the status in every case; it is still all zeros when none was taken.
    finish(in, out, rc, &frame);
}

void ivps_module::release_channel_frame(const params& in, answer& out) {
    std::int32_t group_id = 0;
    std::int32_t id = 0;
    TM_VIDEO_FRAME_T frame{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&group_id, &id, &frame)) {
        std::lock_guard<std::mutex> guard(lock_);
        channel* c = nullptr;
        // Does not ask whether the channel is enabled. Disabling has emptied its held list, so a
        // release on a disabled channel ends in k_call_no_entry by itself.
        rc = channel_of(group_id, id, &c);
        if (rc == k_call_ok) {
            rc = c->frames.release(frame);
        }
    }
    finish(in, out, rc);
}

// GetGrpFrame waits for the group's output; GetDebugFifoFrame takes a backup
// frame at once, when backup frames are on.
void ivps_module::get_group_frame(const params& in, answer& out) {
    std::int32_t id = 0;
    std::int32_t timeout_ms = 0;
    TM_VIDEO_FRAME_T frame{};
    const bool backup = in.api() == api::TM_IVPS_GetDebugFifoFrame;
    // GetDebugFifoFrame carries no time-out, so for it timeout_ms keeps its 0.
    const bool read = backup ? in.read(&id) : in.read(&id, &timeout_ms);
    std::int32_t rc = k_call_invalid;
    if (read) {
        std::unique_lock<std::mutex> hold(lock_);
        rc = take_frame(
            hold, timeout_ms,
            [&](frame_queue** queue) {
                group* g = nullptr;
                std::int32_t found = group_of(id, &g);
                // Without backup frames the call is refused, which tells the caller more than the
                // k_call_no_data of an empty queue.
                if (found == k_call_ok && backup && !g->backup) {
                    found = k_call_not_permitted;
                }
                *queue = found != k_call_ok ? nullptr : backup ? &g->backup_frames : &g->output;
                return found;
            },
            &frame);
    }
    finish(in, out, rc, &frame);
}

void ivps_module::release_group_frame(const params& in, answer& out) {
    std::int32_t id = 0;
    TM_VIDEO_FRAME_T frame{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&id, &frame)) {
        std::lock_guard<std::mutex> guard(lock_);
        group* g = nullptr;
        rc = group_of(id, &g);
        if (rc == k_call_ok) {
            // Each queue has its own held list, so a frame must go back through the call that
            // matches the one it was taken with.
            rc = in.api() == api::TM_IVPS_ReleaseDebugFifoFrame ? g->backup_frames.release(frame)
                                                                : g->output.release(frame);
        }
    }
    finish(in, out, rc);
}

void ivps_module::enable_backup(const params& in, answer& out) {
    std::int32_t id = 0;
    std::uint8_t depth = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&id, &depth)) {
        std::lock_guard<std::mutex> guard(lock_);
        group* g = nullptr;
        rc = group_of(id, &g);
        // Accepts depths 1 to k_backup_depth. The group is looked up first, so an unknown group is
        // reported before a bad depth.
        if (rc == k_call_ok && (depth == 0 || depth > k_backup_depth)) {
            rc = k_call_invalid;
        } else if (rc == k_call_ok) {
            g->backup = true;
            g->backup_frames.depth = depth;
            // A call on a group that already keeps backups just changes the depth. push removes
            // one frame at a time, so a smaller depth has to be applied here: with 6 frames
            // waiting and a new depth of 2, the oldest 4 go.
            while (g->backup_frames.ready.size() > depth) {
                g->backup_frames.ready.pop_front();
            }
        }
    }
    finish(in, out, rc);
}

void ivps_module::disable_backup(const params& in, answer& out) {
    on_group(in, out, [](group& g, std::int32_t) {
        const bool was = std::exchange(g.backup, false);
        // Clears held frames too, so backup frames still out can no longer be released.
        g.backup_frames.clear();
        return was ? k_call_ok : k_call_not_permitted;
    });
}

// ---------------------------------------------------------------- attributes

template <auto Field>
std::int32_t ivps_module::attribute_at(
    const std::array<std::int32_t, attribute<decltype(Field)>::ids>& ids, bool set,
    typename attribute<decltype(Field)>::value** out) {
    using kind = attribute<decltype(Field)>;
    *out = nullptr;
    typename kind::owner* owner = nullptr;
    std::int32_t rc = k_call_ok;
    // The owner type picks the look-up at compile time, because owner can be filled by just one of
    // the two. A channel member uses ids[0] for the group and ids[1] for the channel.
    if constexpr (std::is_same_v<typename kind::owner, group>) {
        rc = group_of(ids[0], &owner);
    } else {
        rc = channel_of(ids[0], ids[1], &owner);
    }
    if (rc != k_call_ok) {
        return rc;
    }
    if constexpr (kind::filtered) {
        // The filter is the last id in both filtered forms: {group, filter} or {group, channel,
        // filter}.
        const std::int32_t filter = ids.back();
        if (filter < 0 || filter >= k_filters) {
            return k_call_invalid;
        }
        auto& kept = owner->*Field;
        // A set creates the entry for its filter. A get does not, so reading leaves the map as it
        // is; for a missing entry it gives a null pointer together with k_call_ok, which callers
        // must expect.
        const auto it = kept.find(filter);
        *out = set ? &kept[filter] : it != kept.end() ? &it->second : nullptr;
    } else {
        *out = &(owner->*Field);
    }
    return k_call_ok;
}

// Stores the value whole in its member. The slot pointer points into the tables, so the assignment
// has to stay under the lock.
template <auto Field>
void ivps_module::set_attribute(const params& in, answer& out) {
    using kind = attribute<decltype(Field)>;
    std::array<std::int32_t, kind::ids> ids{};
    const auto value = std::make_unique<typename kind::value>();
    std::int32_t rc = k_call_invalid;
    // apply spreads the id array into separate arguments: for &channel::attrs the read takes the
    // group, the channel, the filter and then the value.
    if (std::apply([&](auto&... id) { return in.read(&id..., value.get()); }, ids)) {
        std::lock_guard<std::mutex> guard(lock_);
        typename kind::value* slot = nullptr;
        rc = attribute_at<Field>(ids, true, &slot);
        // Null when the look-up failed, in which case rc holds the reason and nothing is stored.
        if (slot != nullptr) {
            *slot = *value;
        }
    }
    finish(in, out, rc);
}

template <auto Field>
void ivps_module::get_attribute(const params& in, answer& out) {
    using kind = attribute<decltype(Field)>;
    std::array<std::int32_t, kind::ids> ids{};
    // make_unique value-initialises the structure, and these zeros are the answer when the
    // attribute was never set for the filter.
    const auto value = std::make_unique<typename kind::value>();
    std::int32_t rc = k_call_invalid;
    if (std::apply([&](auto&... id) { return in.read(&id...); }, ids)) {
        std::lock_guard<std::mutex> guard(lock_);
        typename kind::value* slot = nullptr;
        rc = attribute_at<Field>(ids, false, &slot);
        // Tests the slot and not rc, since k_call_ok with a null slot means an entry that was
        // never set.
        if (slot != nullptr) {
            *value = *slot;
        }
    }
    finish(in, out, rc, value.get());
}

void ivps_module::duty_cycle(const params& in, answer& out) {
    TM_IVPS_DUTY_CYCLE_ATTR_T attr{};
    // Needs neither a group nor a prior Init; the structure just read is sent back as the answer.
    finish(in, out, in.read(&attr) ? k_call_ok : k_call_invalid, &attr);
}

// ---------------------------------------------------------------- regions

// The handle itself, or a negative code.
void ivps_module::region_create(const params& in, answer& out) {
    // One variable carries both the handle and the status, which works because the codes are
    // negative and handles start at 0.
    std::int32_t handle = k_call_invalid;
    if (in.read()) {
        std::lock_guard<std::mutex> guard(lock_);
        handle = initialised_ ? k_call_no_space : k_call_not_permitted;
        for (std::int32_t h = 0; initialised_ && h < k_regions; ++h) {
            if (regions_.count(h) == 0) {
                // Indexing the map is enough to create the region, with zero data and no
                // attachments.
                regions_[h];
                handle = h;
                break;
            }
        }
    }
    // A code is answered through finish, while a handle is packed by itself as the call's whole
    // result.
    if (handle < 0) {
        finish(in, out, handle);
    } else {
        out.pack(handle);
    }
}

void ivps_module::region_destroy(const params& in, answer& out) {
    std::int32_t handle = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&handle)) {
        std::lock_guard<std::mutex> guard(lock_);
        region* r = nullptr;
        rc = region_of(handle, &r);
        // Every attachment has to be detached first. Destroying a group also removes its
        // attachments and so can free a region for this.
        if (rc == k_call_ok && !r->filters.empty()) {
            rc = k_call_busy;
        } else if (rc == k_call_ok) {
            regions_.erase(handle);
        }
    }
    finish(in, out, rc);
}

void ivps_module::region_attach(const params& in, answer& out) {
    std::int32_t handle = 0;
    std::int32_t group_id = 0;
    std::int32_t filter = 0;
    std::int32_t rc = k_call_invalid;
    const bool attach = in.api() == api::TM_IVPS_RGN_AttachToFilter;
    if (in.read(&handle, &group_id, &filter)) {
        std::lock_guard<std::mutex> guard(lock_);
        region* r = nullptr;
        group* g = nullptr;
        rc = region_of(handle, &r);
        // The region is checked first, then the group, then the filter, and the first failure is
        // the one reported.
        if (rc == k_call_ok) {
            rc = group_of(group_id, &g);
        }
        if (rc == k_call_ok && (filter < 0 || filter >= k_filters)) {
            rc = k_call_invalid;
        }
        if (rc == k_call_ok) {
            // Looked up before the set changes, because insert and erase below run in either case:
            // inserting a present pair or erasing an absent one has no effect.
            const bool attached = r->filters.count({group_id, filter}) != 0;
            if (attach) {
                rc = attached ? k_call_exists : k_call_ok;
                r->filters.insert({group_id, filter});
            } else {
                rc = attached ? k_call_ok : k_call_no_entry;
                r->filters.erase({group_id, filter});
            }
        }
    }
    finish(in, out, rc);
}

void ivps_module::region_update(const params& in, answer& out) {
    std::int32_t handle = 0;
    // Replaces the region's data as a whole; fields of an earlier update are not merged.
    auto data = std::make_unique<TM_IVPS_RGN_UPDATE_T>();
    std::int32_t rc = k_call_invalid;
    if (in.read(&handle, data.get())) {
        std::lock_guard<std::mutex> guard(lock_);
        region* r = nullptr;
        rc = region_of(handle, &r);
        if (rc == k_call_ok) {
            r->data = *data;
        }
    }
    finish(in, out, rc);
}

// ---------------------------------------------------------------- one-shot operations

void ivps_module::cmm_copy(const params& in, answer& out) {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t size = 0;
    std::int32_t rc = k_call_invalid;
    // A copy of 0 bytes is refused as k_call_invalid, not treated as a success.
    if (in.read(&from, &to, &size) && size != 0) {
        const std::uint8_t* source = memory_.range(from, size);
        std::uint8_t* target = memory_.range(to, size);
        // Both ranges are resolved before a byte moves, so a bad target leaves the card memory
        // unchanged.
        rc = source != nullptr && target != nullptr ? k_call_ok : k_call_bad_address;
        if (rc == k_call_ok) {
            // memmove, because the two ranges may overlap.
            std::memmove(target, source, size);
        }
    }
    finish(in, out, rc);
}

void ivps_module::flip_rotation(const params& in, answer& out) {
    TM_VIDEO_FRAME_T src{};
    std::int32_t flip = 0;
    std::int32_t rotation = 0;
    TM_VIDEO_FRAME_T dst{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&src, &flip, &rotation, &dst)) {
        // flip and rotation go to flip_rotate as they were sent; no range is checked here, and its
        // status is the call's status.
        rc = on_pictures(src, dst, [&](const picture_view& from, const picture_view& to) {
            return flip_rotate(from, flip, rotation, to);
        });
    }
    finish(in, out, rc, &dst);
}

void ivps_module::csc(const params& in, answer& out) {
    TM_VIDEO_FRAME_T src{};
    TM_VIDEO_FRAME_T dst{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&src, &dst)) {
        // convert has the (from, to) form on_pictures expects, so it is passed directly.
        rc = on_pictures(src, dst, convert);
    }
    finish(in, out, rc, &dst);
}

// CropResize and Dewarp: their attributes change nothing.
void ivps_module::crop_resize_one(const params& in, answer& out) {
    TM_VIDEO_FRAME_T src{};
    TM_VIDEO_FRAME_T dst{};
    TM_IVPS_CROP_RESIZE_ATTR_T attr{};
    TM_IVPS_DEWARP_ATTR_T dewarp{};
    // The two calls carry different third structures, and the read must name the right one for the
    // parameters to match.
    const bool read =
        in.api() == api::TM_IVPS_Dewarp ? in.read(&src, &dst, &dewarp) : in.read(&src, &dst, &attr);
    finish(in, out, read ? on_pictures(src, dst, crop_resize) : k_call_invalid, &dst);
}

void ivps_module::crop_resize_v4(const params& in, answer& out) {
    TM_VIDEO_FRAME_T src{};
    TM_VIDEO_FRAME_T dst{};
    TM_IVPS_CROP_RESIZE_ATTR_T attr{};
    TM_IVPS_CROP_RESIZE_EXTRA_T extra{};
    // attr and extra are read to match the parameters; the scaling does not look at either.
    const bool read = in.read(&src, &dst, &attr, &extra);
    finish(in, out, read ? on_pictures(src, dst, crop_resize) : k_call_invalid, &dst);
}

// Each destination frame receives its box of the source.
void ivps_module::crop_resize_boxes(const params& in, answer& out) {
    TM_VIDEO_FRAME_T src{};
    pkg::array boxes;
    std::int32_t count = 0;
    pkg::array frames;
    TM_IVPS_CROP_RESIZE_ATTR_T attr{};
    std::int32_t rc = k_call_invalid;
    // Both runs are checked against the same count, so box i and frame i exist for each i in the
    // loop.
    if (in.read(&src, &boxes, &count, &frames, &attr) &&
        holds(boxes, count, sizeof(TM_IVPS_CROP_BOX_T)) &&
        holds(frames, count, sizeof(TM_VIDEO_FRAME_T))) {
        picture_view from;
        // The source is viewed once before the loop: its fields are the base for each box, and a
        // bad source is reported even when count is 0.
        rc = view(src, &from);
        // Stops at the first failure. Destinations already written stay written, and the answer
        // does not say which entry failed.
        for (std::int32_t i = 0; rc == k_call_ok && i < count; ++i) {
            TM_VIDEO_FRAME_T dst{};
            std::memcpy(&dst, frames.data + i * sizeof(dst), sizeof(dst));
            // Each box starts from the source's own fields and replaces just the crop, so one box
            // does not affect the next.
            picture::fields boxed = from.fields;
            const area box = area_at(boxes.data + i * sizeof(TM_IVPS_CROP_BOX_T));
            boxed.crop_x = static_cast<std::int16_t>(box.x);
            boxed.crop_y = static_cast<std::int16_t>(box.y);
            boxed.crop_width = static_cast<std::int16_t>(box.width);
            boxed.crop_height = static_cast<std::int16_t>(box.height);
            // The crop is written into a copy of the frame, and on_pictures views that copy again,
            // so the new rectangle passes through the same view step as a caller's own frame.
            TM_VIDEO_FRAME_T cropped = src;
            picture::write(boxed, &cropped);
            // A box without width is refused here, before the scaling is tried.
            rc = box.width == 0 ? k_call_invalid : on_pictures(cropped, dst, crop_resize);
        }
    }
    finish(in, out, rc);
}

// Each destination frame receives the source's crop.
void ivps_module::crop_resize_frames(const params& in, answer& out) {
    TM_VIDEO_FRAME_T src{};
    pkg::array frames;
    std::int32_t count = 0;
    TM_IVPS_CROP_RESIZE_ATTR_T attr{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&src, &frames, &count, &attr) && holds(frames, count, sizeof(TM_VIDEO_FRAME_T))) {
        // With count 0 the loop does not run and the answer is k_call_ok, without a look at the
        // source.
        rc = k_call_ok;
        for (std::int32_t i = 0; rc == k_call_ok && i < count; ++i) {
            TM_VIDEO_FRAME_T dst{};
            std::memcpy(&dst, frames.data + i * sizeof(dst), sizeof(dst));
            // The source is viewed anew for each destination, and the first failure ends the loop
            // with earlier destinations already written.
            rc = on_pictures(src, dst, crop_resize);
        }
    }
    finish(in, out, rc);
}

// The second frame over the first at the position the int32 packs.
void ivps_module::alpha_blending(const params& in, answer& out) {
    TM_VIDEO_FRAME_T src{};
    TM_VIDEO_FRAME_T overlay{};
    std::int32_t position = 0;
    std::uint8_t alpha = 0;
    TM_IVPS_ALPHA_BLENDING_V2_T blending{};
    TM_VIDEO_FRAME_T dst{};
    // The V2 call sends a structure where the others send a single alpha byte, so the read depends
    // on the API id.
    const bool read = in.api() == api::TM_IVPS_AlphaBlendingV2Vgp
                          ? in.read(&src, &overlay, &position, &blending, &dst)
                          : in.read(&src, &overlay, &position, &alpha, &dst);
    if (in.api() == api::TM_IVPS_AlphaBlendingV2Vgp) {
        alpha = blending.bytes[0];
    }
    std::int32_t rc = k_call_invalid;
    if (read) {
        picture_view over;
        // The overlay is viewed before the source and the destination, so its failure is the one
        // reported when several are bad.
        rc = view(overlay, &over);
        if (rc == k_call_ok) {
            // Made unsigned so that the shift by 16 does not carry a sign into y. A position of
            // 0x00200010 gives x = 16 and y = 32.
            const auto at = static_cast<std::uint32_t>(position);
            rc = on_pictures(src, dst, [&](const picture_view& from, const picture_view& to) {
                return blend(from, over, at & 0xFFFFu, at >> 16, alpha, to);
            });
        }
    }
    finish(in, out, rc, &dst);
}

void ivps_module::alpha_blending_v3(const params& in, answer& out) {
    TM_VIDEO_FRAME_T src{};
    TM_IVPS_ALPHA_BLENDING_V3_T blending{};
    TM_VIDEO_FRAME_T dst{};
    const bool read = in.read(&src, &blending, &dst);
    // Goes through convert, so the two frames may differ in format wherever csc would accept them.
    // The blending structure is read but not used.
    finish(in, out, read ? on_pictures(src, dst, convert) : k_call_invalid, &dst);
}

void ivps_module::draw_osd(const params& in, answer& out) {
    TM_VIDEO_FRAME_T frame{};
    pkg::array entries;
    std::int32_t count = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&frame, &entries, &count) && holds(entries, count, sizeof(TM_IVPS_OSD_T))) {
        picture_view picture;
        // The status of this view is the call's result; the picture is not touched.
        rc = view(frame, &picture);
    }
    finish(in, out, rc);
}

void ivps_module::draw_mosaic(const params& in, answer& out) {
    TM_VIDEO_FRAME_T frame{};
    pkg::array entries;
    std::int32_t count = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&frame, &entries, &count) && holds(entries, count, sizeof(TM_IVPS_MOSAIC_T))) {
        picture_view picture;
        rc = view(frame, &picture);
        // Areas are pixelated one after another in the same picture, so overlapping areas work on
        // each other's result. A failure ends the loop and leaves the earlier areas drawn.
        for (std::int32_t i = 0; rc == k_call_ok && i < count; ++i) {
            const std::uint8_t* entry = entries.data + i * sizeof(TM_IVPS_MOSAIC_T);
            // The area takes bytes 0 to 7 of the entry, which puts the block size at byte 8.
            rc = pixelate(picture, area_at(entry), u32_at(entry, 8));
        }
    }
    finish(in, out, rc);
}

void ivps_module::set_scale_level(const params& in, answer& out) {
    TM_IVPS_SCALE_INPUT_T input{};
    TM_IVPS_SCALE_COEF_LEVEL_T level{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&input, &level)) {
        // The input's first 8 bytes are the key, compared byte by byte, so two inputs share a
        // level just when these bytes are equal.
        std::array<std::uint8_t, 8> key{};
        std::memcpy(key.data(), input.bytes, key.size());
        const bool vpp = in.api() == api::TM_IVPS_SetScaleCoefLevelVpp;
        std::lock_guard<std::mutex> guard(lock_);
        // Stored under the id of the matching Get call, so that get_scale_level can look up with
        // its own in.api(). The Vpp and Vgp levels stay apart this way.
        scale_levels_[{vpp ? api::TM_IVPS_GetScaleCoefLevelVpp : api::TM_IVPS_GetScaleCoefLevelVgp,
                       key}] = level;
        rc = k_call_ok;
    }
    finish(in, out, rc);
}

// The level set for this input, zeros before any.
void ivps_module::get_scale_level(const params& in, answer& out) {
    TM_IVPS_SCALE_INPUT_T input{};
    TM_IVPS_SCALE_COEF_LEVEL_T level{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&input)) {
        std::array<std::uint8_t, 8> key{};
        std::memcpy(key.data(), input.bytes, key.size());
        std::lock_guard<std::mutex> guard(lock_);
        // Uses find and not indexing, so asking for an input never set adds no entry and level
        // keeps its zeros.
        const auto it = scale_levels_.find({in.api(), key});
        if (it != scale_levels_.end()) {
            level = it->second;
        }
        rc = k_call_ok;
    }
    finish(in, out, rc, &level);
}

// ---------------------------------------------------------------- drawing

// DrawLine joins the points in order; DrawPolygon closes the path as well.
void ivps_module::draw_lines(const params& in, answer& out) {
    TM_IVPS_CANVAS_T canvas{};
    TM_IVPS_DRAW_ATTR_T attr{};
    pkg::array points;
    std::int32_t count = 0;
    std::int32_t rc = k_call_invalid;
    // A single point has no segment, so at least 2 are needed; this also keeps the modulo below
    // from dividing by 0.
    if (in.read(&canvas, &attr, &points, &count) && holds(points, count, sizeof(TM_IVPS_POINT_T)) &&
        count >= 2) {
        plane luma;
        rc = view_canvas(memory_, &canvas, &luma);
        const auto colour =
            static_cast<std::uint8_t>(u32_at(attr.bytes, picture::draw_offset::colour));
        // Three points give two segments for DrawLine and three for DrawPolygon.
        const std::int32_t segments = in.api() == api::TM_IVPS_DrawPolygon ? count : count - 1;
        // A canvas that cannot be viewed leaves rc failed, so the loop does not run and luma is
        // not used.
        for (std::int32_t i = 0; rc == k_call_ok && i < segments; ++i) {
            const std::uint8_t* a = points.data + i * sizeof(TM_IVPS_POINT_T);
            // For the polygon's last segment the index wraps to the first point: with 3 points, (2
            // + 1) % 3 = 0. For DrawLine i + 1 stays below count, so the modulo changes nothing.
            const std::uint8_t* b = points.data + (i + 1) % count * sizeof(TM_IVPS_POINT_T);
            draw_line(luma, u16_at(a, 0), u16_at(a, 2), u16_at(b, 0), u16_at(b, 2), colour);
        }
    }
    finish(in, out, rc);
}

void ivps_module::draw_rect(const params& in, answer& out) {
    TM_IVPS_CANVAS_T canvas{};
    TM_IVPS_DRAW_ATTR_T attr{};
    TM_IVPS_RECT_T rect{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&canvas, &attr, &rect)) {
        plane luma;
        rc = view_canvas(memory_, &canvas, &luma);
        // luma is filled just when the view succeeded, so the drawing depends on this test.
        if (rc == k_call_ok) {
            draw_border(
                luma, area_at(rect.bytes), u32_at(attr.bytes, picture::draw_offset::thickness),
                static_cast<std::uint8_t>(u32_at(attr.bytes, picture::draw_offset::colour)));
        }
    }
    finish(in, out, rc);
}

// ---------------------------------------------------------------- pyramids, GDC, fisheye

void ivps_module::pyramid(const params& in, answer& out) {
    TM_PYRA_LITE_T first{};
    TM_PYRA_LITE_T second{};
    std::int32_t level = 0;
    // The answer is the second structure as it was read; first and level are read to match the
    // parameters.
    finish(in, out, in.read(&first, &second, &level) ? k_call_ok : k_call_invalid, &second);
}

// The lowest free work id; -1 when there is none.
void ivps_module::gdc_create(const params& in, answer& out) {
    std::int32_t id = -1;
    std::int32_t rc = k_call_invalid;
    if (in.read()) {
        std::lock_guard<std::mutex> guard(lock_);
        // Does not ask for Init, unlike create_group_ex. The status presumes a full table until a
        // free id is found.
        rc = k_call_no_space;
        for (std::int32_t w = 0; w < k_gdc_works; ++w) {
            if (gdc_works_.count(w) == 0) {
                // The new work is not yet configured, so gdc_run refuses it until gdc_set has
                // succeeded.
                gdc_works_[w];
                id = w;
                rc = k_call_ok;
                break;
            }
        }
    }
    finish(in, out, rc, id);
}

// A mesh attribute comes with exactly its columns x rows entries, any other
// attribute with none.
void ivps_module::gdc_set(const params& in, answer& out) {
    std::int32_t id = 0;
    TM_IVPS_GDC_ATTR_T attr{};
    pkg::array mesh;
    std::int32_t rc = k_call_invalid;
    if (in.read(&id, &attr, &mesh)) {
        // The product is formed in 64 bits so that a large mesh size does not wrap and match a
        // short run. A mesh of 33 columns and 17 rows needs 561 entries.
        const std::uint64_t entries = attr.type == TM_IVPS_GDC_TYPE_MESH
                                          ? std::uint64_t{attr.mesh_columns} * attr.mesh_rows
                                          : 0;
        // The second condition refuses a mesh with no columns or no rows, which would otherwise
        // match an empty run.
        const bool sound = mesh.size == entries * sizeof(TM_IVPS_GDC_MESH_T) &&
                           (attr.type != TM_IVPS_GDC_TYPE_MESH || entries != 0);
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = gdc_works_.find(id);
        // An unknown work is reported before a bad mesh. A refused attribute leaves the earlier
        // configuration in force.
        rc = it == gdc_works_.end() ? k_call_no_entry : sound ? k_call_ok : k_call_invalid;
        if (rc == k_call_ok) {
            it->second.configured = true;
            it->second.attr = attr;
            // Copies the bytes into the work, replacing an earlier mesh, so the work does not
            // depend on the request's data after the call.
            it->second.mesh.assign(mesh.data, mesh.data + mesh.size);
        }
    }
    finish(in, out, rc);
}

void ivps_module::gdc_run(const params& in, answer& out) {
    std::int32_t id = 0;
    TM_VIDEO_FRAME_T src{};
    TM_VIDEO_FRAME_T dst{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&id, &src, &dst)) {
        // Held through the scaling as well, so the work cannot be destroyed or changed meanwhile;
        // other calls that need the lock wait until the picture is done.
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = gdc_works_.find(id);
        rc = it == gdc_works_.end()   ? k_call_no_entry
             : !it->second.configured ? k_call_not_permitted
                                      : on_pictures(src, dst, crop_resize);
    }
    finish(in, out, rc, &dst);
}

void ivps_module::gdc_destroy(const params& in, answer& out) {
    std::int32_t id = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&id)) {
        std::lock_guard<std::mutex> guard(lock_);
        // erase returns the number of entries removed, so 0 means the id was not in use. A
        // destroyed id may be handed out again by gdc_create.
        rc = gdc_works_.erase(id) != 0 ? k_call_ok : k_call_no_entry;
    }
    finish(in, out, rc);
}

void ivps_module::fisheye_query(const params& in, answer& out) {
    TM_IVPS_FISHEYE_POINT_T query{};
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t mode = 0;
    TM_IVPS_FISHEYE_ATTR_T attr{};
    const bool read = in.read(&query, &width, &height, &mode, &attr);
    if (!read) {
        // Clears whatever a failed read left in query, so the answer then carries zeros and not
        // part of the request.
        query = {};
    }
    finish(in, out, read ? k_call_ok : k_call_invalid, &query);
}

}  // namespace

// The caller owns the module. It keeps a reference to resources.memory, which must stay alive for
// as long as the module does.
std::unique_ptr<card_module> make_ivps_module(const module_resources& resources) {
    return std::make_unique<ivps_module>(resources);
}

}  // namespace tirm::sim::card_detail
