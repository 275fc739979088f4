// The IVE module: the classic vision operators over images in card memory.
// A process opens the engine with Init and closes it with Exit; an operator
// called by a process that has not opened it is refused as not permitted.
// Each operator checks its descriptions (tirm/sim/ive_layout.h) and card
// memory before it writes anything, runs to its end before the answer and is
// given a new handle, so Query finds every handle given so far finished,
// blocking or not; a handle never given is no entry. A refused operator is
// answered with its code and handle 0. The NPU matrix functions, which the
// host answers itself, have no handler.

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "memory/memory.h"
#include "modules/ive/ive_images.h"
#include "modules/ive/ive_operators.h"
#include "modules/modules.h"
#include "tirm/sim/ive_layout.h"
#include "tirm_native/tm_ive.h"

namespace tirm::sim::card_detail {
namespace {

using api = pkg::native::IVE_API;
namespace layout = ive;
namespace c = ive::ctrl;
using ive_ops::region;

// Reads a T at a byte offset inside a control structure. The copy through memcpy needs no
// alignment at that offset and breaks no aliasing rule, which a cast pointer could. Nothing checks
// the range: the caller must pass an offset with offset + sizeof(T) within the structure.
template <typename T, typename Structure>
T field(const Structure& s, std::size_t offset) {
    static_assert(std::is_trivially_copyable_v<Structure>);
    T v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(&s) + offset, sizeof(v));
    return v;
}

// The function name of each command, for the lines of its refusals: its
// enumerator's own, spelled once. A table of constants, as the schema's name
// function fills a table of its own at its first call, under a guard that a
// fork can leave taken.
#define TIRM_IVE_NAMED(command) \
    { api::command, #command }
// One entry expands to its command and the spelling of it, so TM_IVE_Add becomes the pair of
// api::TM_IVE_Add and "TM_IVE_Add". The order does not matter, as op_name searches the table from
// the front. A command given a handler should be listed here too, or its refusals are logged
// without its name.
constexpr std::pair<api, const char*> k_command_names[] = {
    TIRM_IVE_NAMED(TM_IVE_Init),
    TIRM_IVE_NAMED(TM_IVE_Exit),
    TIRM_IVE_NAMED(TM_IVE_Query),
    TIRM_IVE_NAMED(TM_IVE_DMA),
    TIRM_IVE_NAMED(TM_IVE_Add),
    TIRM_IVE_NAMED(TM_IVE_Sub),
    TIRM_IVE_NAMED(TM_IVE_And),
    TIRM_IVE_NAMED(TM_IVE_Or),
    TIRM_IVE_NAMED(TM_IVE_Xor),
    TIRM_IVE_NAMED(TM_IVE_Mse),
    TIRM_IVE_NAMED(TM_IVE_CannyHysEdge),
    TIRM_IVE_NAMED(TM_IVE_CannyEdge),
    TIRM_IVE_NAMED(TM_IVE_CCL),
    TIRM_IVE_NAMED(TM_IVE_Erode),
    TIRM_IVE_NAMED(TM_IVE_Dilate),
    TIRM_IVE_NAMED(TM_IVE_Filter),
    TIRM_IVE_NAMED(TM_IVE_Hist),
    TIRM_IVE_NAMED(TM_IVE_EqualizeHist),
    TIRM_IVE_NAMED(TM_IVE_Integ),
    TIRM_IVE_NAMED(TM_IVE_MagAndAng),
    TIRM_IVE_NAMED(TM_IVE_Sobel),
    TIRM_IVE_NAMED(TM_IVE_GMM),
    TIRM_IVE_NAMED(TM_IVE_GMM2),
    TIRM_IVE_NAMED(TM_IVE_Thresh),
    TIRM_IVE_NAMED(TM_IVE_16BitTo8Bit),
    TIRM_IVE_NAMED(TM_IVE_CropImage),
    TIRM_IVE_NAMED(TM_IVE_CropResize),
    TIRM_IVE_NAMED(TM_IVE_CropResizeForSplitYUV),
    TIRM_IVE_NAMED(TM_IVE_CSC),
    TIRM_IVE_NAMED(TM_IVE_CropResize2),
    TIRM_IVE_NAMED(TM_IVE_CropResize2ForSplitYUV),
    TIRM_IVE_NAMED(TM_IVE_MAU_MatMul),
    TIRM_IVE_NAMED(TM_IVE_NPU_CreateMatMulHandle),
    TIRM_IVE_NAMED(TM_IVE_NPU_DestroyMatMulHandle),
    TIRM_IVE_NAMED(TM_IVE_NPU_MatMul),
};
#undef TIRM_IVE_NAMED

// A linear search that ends in an empty name for a command not in the table. The pointer returned
// is to a string literal, so ive_call can keep it for as long as it likes without owning it.
const char* op_name(std::int32_t command) {
    for (const auto& [value, name] : k_command_names) {
        if (value == command) {
            return name;
        }
    }
    return "";
}

// Takes the coefficients from the front of a control structure, so it suits just those controls
// that begin with the mask and are at least as large as it. Fields behind the mask, such as the
// filter's shift, are read apart with field.
template <typename Structure>
ive_ops::mask mask_of(const Structure& s) {
    ive_ops::mask m;
    std::memcpy(m.data(), &s, m.size());
    return m;
}

// Dispatches each command to a handler, which reads the request into locals, hands the operator's
// work to perform as a lambda and answers through finish. What outlives a call is the set of open
// processes and the last handle, both under lock_; the images and their refusal belong to an
// ive_call made anew for each operator.
class ive_module final : public module_frame<ive_module, pkg::native::IVE> {
  public:
    explicit ive_module(const module_resources& resources);

  private:
    // Runs one operator, run(call), for a process that opened the engine: its
    // code, and its new handle when it ran (0 when refused).
    template <typename Run>
    std::int32_t perform(const params& in, bool read, Run run, std::int32_t* handle);
    // The same, answered with the code and the handle.
    template <typename Run>
    void submit(const params& in, answer& out, bool read, Run run) {
        // Stays 0 unless perform gives a handle, so a refusal is answered with handle 0 without a
        // branch of its own.
        std::int32_t handle = 0;
        const std::int32_t rc = perform(in, read, run, &handle);
        // Reached whether the request was unreadable, not permitted, refused or run, so a handler
        // that uses submit must not call finish itself.
        finish(in, out, rc, handle);
    }

    void init(const params& in, answer& out);
    void exit(const params& in, answer& out);
    void query(const params& in, answer& out);
    void dma(const params& in, answer& out);
    void arithmetic(const params& in, answer& out);  // Add, Sub, Mse
    void logic(const params& in, answer& out);       // And, Or, Xor
    void hys_edge(const params& in, answer& out);
    void canny_edge(const params& in, answer& out);
    void ccl(const params& in, answer& out);
    void morphology(const params& in, answer& out);  // Erode, Dilate
    void filter(const params& in, answer& out);
    void sobel(const params& in, answer& out);
    void mag_and_ang(const params& in, answer& out);
    void hist(const params& in, answer& out);  // Hist, EqualizeHist
    void integ(const params& in, answer& out);
    void gmm(const params& in, answer& out);  // GMM, GMM2
    void thresh(const params& in, answer& out);
    void to_8bit(const params& in, answer& out);
    void csc(const params& in, answer& out);
    void crop(const params& in, answer& out);  // the five crop functions
    void matmul(const params& in, answer& out);

    // A reference, not owned: the card memory has to outlive the module.
    card_memory& memory_;
    // Guards open_ and last_handle_. It is held for a lookup or an update and not while an
    // operator runs, so a long operator does not hold up Init, Exit or Query at this lock.
    std::mutex lock_;
    // Keyed by process id, which a set holds once: two Inits of one process leave one entry, and a
    // single Exit then closes the engine for it.
    std::set<std::uint32_t> open_;  // the processes that opened the engine
    // Starts at 0, so the first operator that succeeds is given 1 and Query finds no valid handle
    // before that.
    std::int32_t last_handle_ = 0;  // the handle given last
};

// Several commands share a handler, which then tells them apart by in.api(); a command added to
// such a handler needs its own branch there, or it falls into the branch that stands last.
ive_module::ive_module(const module_resources& resources)
    : module_frame(resources.card,
                   {
                       {api::TM_IVE_Init, &ive_module::init},
                       {api::TM_IVE_Exit, &ive_module::exit},
                       {api::TM_IVE_Query, &ive_module::query},
                       {api::TM_IVE_DMA, &ive_module::dma},
                       {api::TM_IVE_Add, &ive_module::arithmetic},
                       {api::TM_IVE_Sub, &ive_module::arithmetic},
                       {api::TM_IVE_And, &ive_module::logic},
                       {api::TM_IVE_Or, &ive_module::logic},
                       {api::TM_IVE_Xor, &ive_module::logic},
                       {api::TM_IVE_Mse, &ive_module::arithmetic},
                       {api::TM_IVE_CannyHysEdge, &ive_module::hys_edge},
                       {api::TM_IVE_CannyEdge, &ive_module::canny_edge},
                       {api::TM_IVE_CCL, &ive_module::ccl},
                       {api::TM_IVE_Erode, &ive_module::morphology},
                       {api::TM_IVE_Dilate, &ive_module::morphology},
                       {api::TM_IVE_Filter, &ive_module::filter},
                       {api::TM_IVE_Hist, &ive_module::hist},
                       {api::TM_IVE_EqualizeHist, &ive_module::hist},
                       {api::TM_IVE_Integ, &ive_module::integ},
                       {api::TM_IVE_MagAndAng, &ive_module::mag_and_ang},
                       {api::TM_IVE_Sobel, &ive_module::sobel},
                       {api::TM_IVE_GMM, &ive_module::gmm},
                       {api::TM_IVE_GMM2, &ive_module::gmm},
                       {api::TM_IVE_Thresh, &ive_module::thresh},
                       {api::TM_IVE_16BitTo8Bit, &ive_module::to_8bit},
                       {api::TM_IVE_CropImage, &ive_module::crop},
                       {api::TM_IVE_CropResize, &ive_module::crop},
                       {api::TM_IVE_CropResizeForSplitYUV, &ive_module::crop},
                       {api::TM_IVE_CSC, &ive_module::csc},
                       {api::TM_IVE_CropResize2, &ive_module::crop},
                       {api::TM_IVE_CropResize2ForSplitYUV, &ive_module::crop},
                       {api::TM_IVE_MAU_MatMul, &ive_module::matmul},
                   }),
      memory_(resources.memory) {}

// The code is settled in order: an unreadable request is invalid, a process not in open_ is not
// permitted, and otherwise the code is the one the ive_call kept. The operator returns nothing
// itself; it leaves at its first failed check, and the refusal is found in call.rc().
template <typename Run>
std::int32_t ive_module::perform(const params& in, bool read, Run run, std::int32_t* handle) {
    std::int32_t rc = k_call_invalid;
    if (read) {
        bool opened = false;
        {
            // The guard ends with this block, before the operator starts. An Exit that arrives
            // while the operator runs therefore does not stop it; it takes effect from the next
            // call.
            std::lock_guard<std::mutex> guard(lock_);
            opened = open_.count(in.caller().pid) != 0;
        }
        if (!opened) {
            rc = k_call_not_permitted;
        } else {
            // A fresh call starts with code 0, so a refusal of an earlier operator cannot leak
            // into this one.
            ive_call call(memory_, card(), op_name(in.api()));
            run(call);
            rc = call.rc();
        }
    }
    // The handle is given after the operator has run. Given before, another thread could ask Query
    // about it and be told it is finished while its images were still being written.
    if (rc == k_call_ok) {
        std::lock_guard<std::mutex> guard(lock_);
        // After 2147483647 the next handle is 1: adding one would overflow a signed integer, and 0
        // is the mark of a refused operator.
        last_handle_ = last_handle_ == INT32_MAX ? 1 : last_handle_ + 1;
        *handle = last_handle_;
    }
    return rc;
}

// Opening twice is no error, as inserting a process id already present changes nothing. A request
// that cannot be read opens nothing and is answered as invalid.
void ive_module::init(const params& in, answer& out) {
    if (in.read()) {
        std::lock_guard<std::mutex> guard(lock_);
        open_.insert(in.caller().pid);
    }
    finish(in, out, in.read() ? k_call_ok : k_call_invalid);
}

// The count erase returns, 1 or 0, picks the answer: 1 is success, 0 with a readable request means
// the process had not opened the engine, and 0 with an unreadable one is invalid. A second Exit in
// a row is thus not permitted.
void ive_module::exit(const params& in, answer& out) {
    std::size_t closed = 0;
    if (in.read()) {
        std::lock_guard<std::mutex> guard(lock_);
        closed = open_.erase(in.caller().pid);
    }
    finish(in, out, closed != 0 ? k_call_ok : in.read() ? k_call_not_permitted : k_call_invalid);
}

// A plain range check, as handles are given in sequence and after their work is done. With 5 given
// last, 5 and 1 are found, while 6, 0 and -1 are no entry. It does not go through perform, so it
// does not consult open_ and uses up no handle; block has nothing to wait for.
void ive_module::query(const params& in, answer& out) {
    std::int32_t handle = 0;
    std::int32_t block = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&handle, &block)) {
        std::lock_guard<std::mutex> guard(lock_);
        rc = handle > 0 && handle <= last_handle_ ? k_call_ok : k_call_no_entry;
    }
    // The last value is the finished flag, 1 when the handle was found and 0 otherwise.
    finish(in, out, rc, std::int32_t{rc == k_call_ok});
}

// Copies a block or fills one with a repeated value. The mode and the destination are checked for
// each mode, but the source is opened for a copy alone, so a fill may come with a source that
// describes no memory.
void ive_module::dma(const params& in, answer& out) {
    TM_IVE_SRC_DATA_T src{};
    TM_IVE_DST_DATA_T dst{};
    TM_IVE_DMA_CTRL_T ctrl{};
    std::int32_t instant = 0;
    submit(in, out, in.read(&src, &dst, &ctrl, &instant), [&](ive_call& call) {
        const auto mode = field<std::uint32_t>(ctrl, c::dma_mode);
        const auto value = field<std::uint64_t>(ctrl, c::dma_value);
        ive_plane s;
        ive_plane d;
        if (!call.check(mode <= c::k_dma_set_word, "the mode") ||
            !call.block(layout::read<layout::data>(dst), "the destination", &d)) {
            return;
        }
        if (mode == c::k_dma_copy) {
            // The source may be smaller than the destination. The copy then lands in the upper
            // left corner, and the rest of the destination keeps its bytes.
            if (!call.block(layout::read<layout::data>(src), "the source", &s) ||
                !call.check(s.width <= d.width && s.height <= d.height, "the destination size")) {
                return;
            }
            // The whole source is gathered before the first write, as the two blocks may overlap
            // in card memory. With a destination one row below its source, a direct copy would
            // write row 0 over row 1 before row 1 was read, and so repeat row 0 all the way down.
            std::vector<std::uint8_t> rows(std::size_t{s.width} * s.height);
            for (std::uint32_t y = 0; y < s.height; ++y) {
                std::memcpy(&rows[std::size_t{y} * s.width], s.at(0, y), s.width);
            }
            for (std::uint32_t y = 0; y < s.height; ++y) {
                std::memcpy(d.at(0, y), &rows[std::size_t{y} * s.width], s.width);
            }
            return;
        }
        // The word fill writes 8 bytes at a time. A width of 12 would take two writes, 16 bytes,
        // and run 4 bytes past the row, so it is refused before anything is written.
        if (!call.check(mode == c::k_dma_set_byte || d.width % 8 == 0, "the destination width")) {
            return;
        }
        for (std::uint32_t y = 0; y < d.height; ++y) {
            if (mode == c::k_dma_set_byte) {
                // The byte fill keeps the low 8 bits of the value: 0x1234 fills with 0x34.
                std::memset(d.at(0, y), static_cast<std::uint8_t>(value), d.width);
            } else {
                // x counts bytes and each row starts the pattern afresh, so bytes between the
                // rows, where the stride exceeds the width, are not touched.
                for (std::uint32_t x = 0; x < d.width; x += 8) {
                    std::memcpy(d.at(x, y), &value, sizeof(value));
                }
            }
        }
    });
}

// The two sources and the destination of a pixelwise operator; their formats
// and one size checked.
bool two_sources(ive_call& call, const TM_IVE_SRC_IMAGE_T& s1, const TM_IVE_SRC_IMAGE_T& s2,
                 const TM_IVE_DST_IMAGE_T& d, std::initializer_list<std::uint32_t> dst_types,
                 ive_image* a, ive_image* b, ive_image* out) {
    // The chain stops at its first failure, and its order matters: the size checks read images
    // that the calls before them have filled. Both comparisons are against the first source, which
    // makes all three sizes equal.
    return call.image(layout::read<layout::image>(s1), {layout::k_u8c1}, "the first source", a) &&
           call.image(layout::read<layout::image>(s2), {layout::k_u8c1}, "the second source", b) &&
           call.image(layout::read<layout::image>(d), dst_types, "the destination", out) &&
           call.same_size(*a, *b, "the second source size") &&
           call.same_size(*a, *out, "the destination size");
}

// Handles three commands whose forms differ in the control alone. The control of the command at
// hand is filled and the other two stay zeroed, so each branch must read its own.
void ive_module::arithmetic(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s1{};
    TM_IVE_SRC_IMAGE_T s2{};
    TM_IVE_DST_IMAGE_T d{};
    TM_IVE_ADD_CTRL_T add{};
    TM_IVE_SUB_CTRL_T sub{};
    TM_IVE_MSE_CTRL_T mse{};
    std::int32_t instant = 0;
    const bool read = in.api() == api::TM_IVE_Add   ? in.read(&s1, &s2, &d, &add, &instant)
                      : in.api() == api::TM_IVE_Sub ? in.read(&s1, &s2, &d, &sub, &instant)
                                                    : in.read(&s1, &s2, &d, &mse, &instant);
    submit(in, out, read, [&](ive_call& call) {
        ive_image a;
        ive_image b;
        ive_image o;
        if (in.api() == api::TM_IVE_Mse) {
            if (two_sources(call, s1, s2, d, {layout::k_u8c1, layout::k_u16c1}, &a, &b, &o)) {
                // A control value of 0 is passed on as 1, and any other as it is. The destination
                // may be 8 or 16 bits wide here, while Add and Sub accept 8 bits alone.
                ive_ops::mse(a, b, o, std::max<std::uint32_t>(field<std::uint16_t>(mse, 0), 1));
            }
            return;
        }
        if (!two_sources(call, s1, s2, d, {layout::k_u8c1}, &a, &b, &o)) {
            return;
        }
        if (in.api() == api::TM_IVE_Add) {
            ive_ops::add(a, b, o, field<std::uint8_t>(add, c::add_x),
                         field<std::uint8_t>(add, c::add_y));
            return;
        }
        const auto mode = field<std::uint32_t>(sub, c::sub_mode);
        // The mode is checked after the images, yet still before the first write. The operator is
        // told just whether the mode is the absolute difference.
        if (call.check(mode <= c::k_sub_floor, "the mode")) {
            ive_ops::sub(a, b, o, mode == c::k_sub_abs);
        }
    });
}

void ive_module::logic(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s1{};
    TM_IVE_SRC_IMAGE_T s2{};
    TM_IVE_DST_IMAGE_T d{};
    std::int32_t instant = 0;
    submit(in, out, in.read(&s1, &s2, &d, &instant), [&](ive_call& call) {
        ive_image a;
        ive_image b;
        ive_image o;
        if (two_sources(call, s1, s2, d, {layout::k_u8c1}, &a, &b, &o)) {
            // What is neither And nor Or is taken as Xor; this holds because the constructor
            // routes just these three commands here.
            ive_ops::bitwise(a, b, o,
                             in.api() == api::TM_IVE_And  ? ive_ops::logic::and_
                             : in.api() == api::TM_IVE_Or ? ive_ops::logic::or_
                                                          : ive_ops::logic::xor_);
        }
    });
}

// One source and one destination of one size, of the formats given.
bool one_source(ive_call& call, const TM_IVE_SRC_IMAGE_T& s,
                std::initializer_list<std::uint32_t> src_types, const TM_IVE_DST_IMAGE_T& d,
                std::initializer_list<std::uint32_t> dst_types, ive_image* a, ive_image* o) {
    // Opens the source before the destination and compares their sizes last, once both are filled.
    // Callers with more images chain it with further checks, and any failure leaves the refusal in
    // the call.
    return call.image(layout::read<layout::image>(s), src_types, "the source", a) &&
           call.image(layout::read<layout::image>(d), dst_types, "the destination", o) &&
           call.same_size(*a, *o, "the destination size");
}

void ive_module::hys_edge(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T magnitude{};
    TM_IVE_SRC_IMAGE_T angle{};
    TM_IVE_DST_IMAGE_T d{};
    TM_IVE_HYS_EDGE_CTRL_T ctrl{};
    std::int32_t instant = 0;
    submit(in, out, in.read(&magnitude, &angle, &d, &ctrl, &instant), [&](ive_call& call) {
        ive_image m;
        ive_image a;
        ive_image o;
        // Both thresholds are 16 bits, as the magnitude may be a 16-bit image. Equal ones are
        // accepted, so 100 and 100 pass, while a low of 101 with a high of 100 is refused before
        // the destination is written.
        const auto low = field<std::uint16_t>(ctrl, 0);
        const auto high = field<std::uint16_t>(ctrl, c::hys_high);
        if (one_source(call, magnitude, {layout::k_u8c1, layout::k_u16c1}, d, {layout::k_u8c1}, &m,
                       &o) &&
            call.image(layout::read<layout::image>(angle), {layout::k_u8c1}, "the angle", &a) &&
            call.same_size(m, a, "the angle size") && call.check(low <= high, "the thresholds")) {
            ive_ops::hysteresis(m, o, low, high);
        }
    });
}

void ive_module::canny_edge(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s{};
    TM_IVE_DST_IMAGE_T d{};
    TM_IVE_CANNY_EDGE_CTRL_T ctrl{};
    std::int32_t instant = 0;
    submit(in, out, in.read(&s, &d, &ctrl, &instant), [&](ive_call& call) {
        ive_image a;
        ive_image o;
        if (one_source(call, s, {layout::k_u8c1}, d, {layout::k_u8c1}, &a, &o)) {
            ive_ops::canny(a, o, field<std::uint8_t>(ctrl, c::canny_threshold));
        }
    });
}

// The labels into a 16-bit image, the blob buffer: u32 region count, then
// each region's u32 area.
void ive_module::ccl(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s{};
    TM_IVE_DST_IMAGE_T d{};
    TM_IVE_DST_MEM_INFO_T blob{};
    TM_IVE_CCL_CTRL_T ctrl{};
    std::int32_t instant = 0;
    submit(in, out, in.read(&s, &d, &blob, &ctrl, &instant), [&](ive_call& call) {
        ive_image a;
        ive_image o;
        const auto blob_d = layout::read<layout::memory>(blob);
        std::uint8_t* bytes = nullptr;
        // The blob buffer is opened at the full size its description states. Whether that is
        // enough cannot be told yet, since the number of regions is known only after the
        // labelling.
        if (!one_source(call, s, {layout::k_u8c1}, d, {layout::k_u16c1}, &a, &o) ||
            !call.bytes(blob_d.phy, blob_d.size, "the blob buffer", &bytes)) {
            return;
        }
        // Labelled into a copy first: a refusal leaves the destination as it was.
        std::vector<std::uint8_t> labels(std::size_t{a.width} * a.height * 2);
        // The copy takes the destination's type and size but is pointed at the local vector, with
        // rows packed at 2 bytes a pixel. The labelling writes through it as it would to card
        // memory. It does not own the bytes, so the vector must live as long as it is used.
        ive_image copy = o;
        copy.plane[0].bytes = labels.data();
        copy.plane[0].row_bytes = std::uint64_t{a.width} * 2;
        const std::vector<std::uint32_t> areas = ive_ops::label(a, copy);
        // One u32 for the count and one for each area: 3 regions need 16 bytes, and an image
        // without regions still needs 4.
        const std::uint64_t need = 4 + 4 * std::uint64_t{areas.size()};
        // A 16-bit pixel cannot hold a label above 65535, so an image with more regions is
        // refused, and its labels are dropped with the local copy.
        if (!call.check(areas.size() <= UINT16_MAX, "the region count") ||
            !call.check(need <= blob_d.size, "the blob buffer size")) {
            return;
        }
        // Copied row by row because the destination's rows may lie further apart than the packed
        // ones; the bytes between them are left alone.
        for (std::uint32_t y = 0; y < o.height; ++y) {
            std::memcpy(o.plane[0].at(0, y), copy.plane[0].at(0, y), copy.plane[0].row_bytes);
        }
        const auto count = static_cast<std::uint32_t>(areas.size());
        std::memcpy(bytes, &count, 4);
        std::memcpy(bytes + 4, areas.data(), areas.size() * 4);
    });
}

void ive_module::morphology(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s{};
    TM_IVE_DST_IMAGE_T d{};
    TM_IVE_ERODE_CTRL_T ctrl{};  // the dilation's control has the same 25 bytes
    // One structure receives the control of both commands, which works only while their sizes
    // agree. The assertion stops the build if one of them changes.
    static_assert(sizeof(TM_IVE_ERODE_CTRL_T) == sizeof(TM_IVE_DILATE_CTRL_T));
    std::int32_t instant = 0;
    submit(in, out, in.read(&s, &d, &ctrl, &instant), [&](ive_call& call) {
        std::array<std::uint8_t, 25> m;
        std::memcpy(m.data(), &ctrl, m.size());
        ive_image a;
        ive_image o;
        // At least one mask entry must be nonzero: an erosion or dilation takes the extreme over
        // the pixels the mask selects, and over none there is no extreme to take.
        if (one_source(call, s, {layout::k_u8c1}, d, {layout::k_u8c1}, &a, &o) &&
            call.check(std::any_of(m.begin(), m.end(), [](std::uint8_t v) { return v != 0; }),
                       "an empty mask")) {
            ive_ops::morphology(a, o, m, in.api() == api::TM_IVE_Dilate);
        }
    });
}

void ive_module::filter(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s{};
    TM_IVE_DST_IMAGE_T d{};
    TM_IVE_FILTER_CTRL_T ctrl{};
    std::int32_t instant = 0;
    submit(in, out, in.read(&s, &d, &ctrl, &instant), [&](ive_call& call) {
        // The right values are 0 to 16, with 16 itself accepted. The bound is checked before the
        // filter starts and stays well below 32, where shifting an int is undefined.
        const auto shift = field<std::uint8_t>(ctrl, c::filter_shift);
        ive_image a;
        ive_image o;
        if (one_source(call, s, {layout::k_u8c1}, d, {layout::k_u8c1}, &a, &o) &&
            call.check(shift <= 16, "the shift")) {
            ive_ops::filter(a, o, mask_of(ctrl), shift);
        }
    });
}

void ive_module::sobel(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s{};
    TM_IVE_DST_IMAGE_T d{};
    TM_IVE_SOBEL_CTRL_T ctrl{};
    std::int32_t instant = 0;
    submit(in, out, in.read(&s, &d, &ctrl, &instant), [&](ive_call& call) {
        ive_ops::mask m = mask_of(ctrl);
        // A control whose mask is all zero selects the built-in horizontal mask; correlating with
        // zeros would yield nothing but a zero image. A single nonzero coefficient is enough to
        // keep the caller's mask.
        if (std::all_of(m.begin(), m.end(), [](std::int8_t v) { return v == 0; })) {
            m = ive_ops::sobel_horizontal();
        }
        ive_image a;
        ive_image o;
        // The destination is signed and 16 bits wide because gradients go below 0 and above 255:
        // with weights 1, 2, 1 a step from 0 to 255 gives 4 * 255 = 1020, and the opposite step
        // -1020.
        if (one_source(call, s, {layout::k_u8c1}, d, {layout::k_s16c1}, &a, &o)) {
            ive_ops::correlate(a, o, m);
        }
    });
}

void ive_module::mag_and_ang(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s1{};
    TM_IVE_SRC_IMAGE_T s2{};
    TM_IVE_DST_IMAGE_T mag{};
    TM_IVE_DST_IMAGE_T ang{};
    std::int32_t instant = 0;
    submit(in, out, in.read(&s1, &s2, &mag, &ang, &instant), [&](ive_call& call) {
        ive_image gx;
        ive_image gy;
        ive_image m;
        ive_image a;
        // Each source is paired with one destination, the first with the magnitude and the second
        // with the angle. Comparing the two sources afterwards is then enough to make all four
        // sizes equal.
        if (one_source(call, s1, {layout::k_s16c1}, mag, {layout::k_u16c1}, &gx, &m) &&
            one_source(call, s2, {layout::k_s16c1}, ang, {layout::k_u8c1}, &gy, &a) &&
            call.same_size(gx, gy, "the second source size")) {
            ive_ops::magnitude_angle(gx, gy, m, a);
        }
    });
}

// Hist writes 256 u32 counts, EqualizeHist the 256-byte equalising map.
void ive_module::hist(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s{};
    TM_IVE_DST_MEM_INFO_T d{};
    TM_IVE_EQUALIZE_HIST_CTRL_T ctrl{};
    std::int32_t instant = 0;
    const bool counts = in.api() == api::TM_IVE_Hist;
    // The two forms differ in length, as Hist carries no control, so the right one must be chosen
    // before reading.
    const bool read = counts ? in.read(&s, &d, &instant) : in.read(&s, &d, &ctrl, &instant);
    submit(in, out, read, [&](ive_call& call) {
        ive_image a;
        std::uint8_t* bytes = nullptr;
        // The least buffer size has to match what is copied below: 256 * 4 = 1024 bytes for the
        // counts and 256 for the map.
        if (!call.image(layout::read<layout::image>(s), {layout::k_u8c1}, "the source", &a) ||
            !call.buffer(layout::read<layout::memory>(d), counts ? 256 * 4 : 256, "the destination",
                         &bytes)) {
            return;
        }
        if (counts) {
            const auto h = ive_ops::histogram(a);
            std::memcpy(bytes, h.data(), sizeof(h));
        } else {
            const auto map = ive_ops::equalize_map(a);
            std::memcpy(bytes, map.data(), sizeof(map));
        }
    });
}

// The sums into a 32-bit image, the sums of squares into a 64-bit one.
void ive_module::integ(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s{};
    TM_IVE_DST_IMAGE_T d{};
    TM_IVE_INTEG_CTRL_T ctrl{};
    std::int32_t instant = 0;
    submit(in, out, in.read(&s, &d, &ctrl, &instant), [&](ive_call& call) {
        // The mode is checked before the images because the destination's format depends on it.
        // Sums fit 32 bits even for the largest image, 4096 * 4096 * 255 = 4278190080, just under
        // 2^32; squares can reach 4096 * 4096 * 65025, about 1.09 * 10^12, and need 64.
        const auto mode = field<std::uint32_t>(ctrl, c::integ_mode);
        ive_image a;
        ive_image o;
        if (call.check(mode <= c::k_integ_square, "the mode") &&
            one_source(call, s, {layout::k_u8c1}, d,
                       {mode == c::k_integ_sum ? layout::k_u32c1 : layout::k_u64c1}, &a, &o)) {
            ive_ops::integral(a, o, mode == c::k_integ_square);
        }
    });
}

void ive_module::gmm(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s{};
    TM_IVE_DST_IMAGE_T fg{};
    TM_IVE_DST_IMAGE_T bg{};
    TM_IVE_MEM_INFO_T model{};
    TM_IVE_GMM_CTRL_T ctrl{};
    TM_IVE_GMM2_CTRL_T ctrl2{};
    std::int32_t instant = 0;
    const bool first = in.api() == api::TM_IVE_GMM;
    const bool read = first ? in.read(&s, &fg, &bg, &model, &ctrl, &instant)
                            : in.read(&s, &fg, &bg, &model, &ctrl2, &instant);
    submit(in, out, read, [&](ive_call& call) {
        ive_image a;
        ive_image f;
        ive_image b;
        std::uint8_t* bytes = nullptr;
        // The source is opened twice, once with each destination, which gives both its size; the
        // second opening fills the same image again. The model needs at least one byte a pixel, so
        // 640 by 480 asks for 307200 bytes, counted in 64 bits.
        if (one_source(call, s, {layout::k_u8c1}, fg, {layout::k_u8c1}, &a, &f) &&
            one_source(call, s, {layout::k_u8c1}, bg, {layout::k_u8c1}, &a, &b) &&
            call.buffer(layout::read<layout::memory>(model), std::uint64_t{a.width} * a.height,
                        "the model", &bytes)) {
            // GMM and GMM2 run the same operator; the choice here only decides which control was
            // filled and so holds the threshold.
            const auto threshold = first ? field<std::uint8_t>(ctrl, c::gmm_threshold)
                                         : field<std::uint8_t>(ctrl2, c::gmm_threshold);
            ive_ops::background(a, f, b, bytes, threshold);
        }
    });
}

void ive_module::thresh(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s{};
    TM_IVE_DST_IMAGE_T d{};
    TM_IVE_THRESH_CTRL_T ctrl{};
    std::int32_t instant = 0;
    submit(in, out, in.read(&s, &d, &ctrl, &instant), [&](ive_call& call) {
        // Filled by position, so the order must follow the members of the structure. Most are
        // plain bytes, and two of them swapped would still compile.
        const ive_ops::thresholds t{
            field<std::uint32_t>(ctrl, c::thresh_mode), field<std::uint8_t>(ctrl, c::thresh_low),
            field<std::uint8_t>(ctrl, c::thresh_high),  field<std::uint8_t>(ctrl, c::thresh_min),
            field<std::uint8_t>(ctrl, c::thresh_mid),   field<std::uint8_t>(ctrl, c::thresh_max)};
        ive_image a;
        ive_image o;
        // The order of the two thresholds is required in each mode, whether or not the mode uses
        // both. Equal values pass.
        if (call.check(t.mode <= c::k_thresh_three, "the mode") &&
            call.check(t.low <= t.high, "the thresholds") &&
            one_source(call, s, {layout::k_u8c1}, d, {layout::k_u8c1}, &a, &o)) {
            ive_ops::threshold(a, o, t);
        }
    });
}

void ive_module::to_8bit(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s{};
    TM_IVE_DST_IMAGE_T d{};
    TM_IVE_16BIT_TO_8BIT_CTRL_T ctrl{};
    std::int32_t instant = 0;
    submit(in, out, in.read(&s, &d, &ctrl, &instant), [&](ive_call& call) {
        const auto denominator = field<std::uint8_t>(ctrl, c::to8_denominator);
        ive_image a;
        ive_image o;
        // Refused up front, as the conversion divides by it. The numerator is read as 16 unsigned
        // bits and the bias as 8 signed ones, so a bias byte of 0xFF is -1.
        if (call.check(denominator != 0, "a denominator of 0") &&
            one_source(call, s, {layout::k_s16c1, layout::k_u16c1}, d,
                       {layout::k_u8c1, layout::k_s8c1}, &a, &o)) {
            ive_ops::to_8bit(a, o, field<std::uint16_t>(ctrl, c::to8_numerator), denominator,
                             field<std::int8_t>(ctrl, c::to8_bias));
        }
    });
}

// Semi-planar YUV to packed RGB; the engine selector is not used.
void ive_module::csc(const params& in, answer& out) {
    TM_IVE_SRC_IMAGE_T s{};
    TM_IVE_DST_IMAGE_T d{};
    std::int32_t engine = 0;
    std::int32_t instant = 0;
    submit(in, out, in.read(&s, &d, &engine, &instant), [&](ive_call& call) {
        ive_image a;
        ive_image o;
        if (one_source(call, s, {layout::k_yuv420sp, layout::k_yuv422sp}, d,
                       {layout::k_u8c3_package}, &a, &o)) {
            ive_ops::yuv_to_rgb(a, o);
        }
    });
}

// The parameters of the five crop functions, as their forms carry them.
struct crop_call {
    bool split = false;    // two sources (luma, chroma) and two destination arrays
    bool placed = false;   // a second box array: where in each destination
    bool resized = false;  // the destination is not of the box's size
    TM_IVE_SRC_IMAGE_T src1{};
    TM_IVE_SRC_IMAGE_T src2{};
    // The arrays are flattened entries with a size in bytes. Those the command does not carry stay
    // as constructed, and crop must look at split and placed before it touches them.
    pkg::array dst1;
    pkg::array dst2;
    pkg::array boxes1;
    pkg::array boxes2;
    std::uint16_t count = 0;
};

// Maps each command to its form. The flags are set together with the read they belong to, because
// crop relies on them to know which arrays were filled and how the destinations are to be treated.
bool read_crop(const module_frame<ive_module, pkg::native::IVE>::params& in, crop_call* k) {
    TM_IVE_CROP_IMAGE_CTRL_T image_ctrl{};
    TM_IVE_CROP_RESIZE_CTRL_T resize_ctrl{};
    std::int32_t engine = 0;
    std::int32_t instant = 0;
    bool read = false;
    switch (in.api()) {
        case api::TM_IVE_CropImage:
            read = in.read(&k->src1, &k->dst1, &k->boxes1, &image_ctrl, &engine, &instant);
            break;
        case api::TM_IVE_CropResize:
            k->resized = true;
            read = in.read(&k->src1, &k->dst1, &k->boxes1, &resize_ctrl, &engine, &instant);
            break;
        case api::TM_IVE_CropResizeForSplitYUV:
            k->split = k->resized = true;
            read = in.read(&k->src1, &k->src2, &k->dst1, &k->dst2, &k->boxes1, &resize_ctrl,
                           &engine, &instant);
            break;
        case api::TM_IVE_CropResize2:
            k->placed = k->resized = true;
            read =
                in.read(&k->src1, &k->dst1, &k->boxes1, &k->boxes2, &image_ctrl, &engine, &instant);
            break;
        // Stands for CropResize2ForSplitYUV, the one crop command left. A further command routed
        // to crop would be read with this form unless it is given its own case.
        default:
            k->split = k->placed = k->resized = true;
            read = in.read(&k->src1, &k->src2, &k->dst1, &k->dst2, &k->boxes1, &k->boxes2,
                           &image_ctrl, &engine, &instant);
            break;
    }
    // The two plain resizing forms carry the resize control, while CropImage and both placed forms
    // carry the image control. The control not read stays zeroed, so taking the count from it
    // would give 0 boxes.
    k->count = k->resized && !k->placed ? resize_ctrl.box_count : image_ctrl.box_count;
    return read;
}

// Element i of a flattened array.
template <typename T>
T element(const pkg::array& a, std::size_t i) {
    // Copied out because the flattened bytes need not be aligned for T. There is no bound check:
    // the caller must first have matched the array's size to its entry count.
    T t;
    std::memcpy(&t, a.data + i * sizeof(T), sizeof(T));
    return t;
}

// A box inside an image and whole in each of its planes.
bool box_fits(const layout::box& b, const ive_image& image) {
    // In a two-plane image a chroma sample spans two pixels across, so x and width must be even.
    // How many rows it spans follows from the plane heights: 480 over 240 gives 2 for 4:2:0, and
    // 480 over 480 gives 1 for 4:2:2. In a 4:2:0 image a box at y = 3 is refused, in a 4:2:2 image
    // it may pass. One-plane images accept any position.
    const std::uint32_t across = image.planes == 2 ? 2 : 1;
    const std::uint32_t down = image.planes == 2 ? image.height / image.plane[1].height : 1;
    return b.width != 0 && b.height != 0 && std::uint32_t{b.x} + b.width <= image.width &&
           std::uint32_t{b.y} + b.height <= image.height && b.x % across == 0 &&
           b.width % across == 0 && b.y % down == 0 && b.height % down == 0;
}

// Each box of the source into its destination image: CropImage copies it to
// a destination of its size, the resizing forms scale it (nearest neighbour)
// to the whole destination, or, with a second box array, to the second box of
// the destination. The split forms take the luma and chroma images as one
// 4:2:0 image. Every destination is checked before the first is written.
void ive_module::crop(const params& in, answer& out) {
    crop_call k;
    const bool read = read_crop(in, &k);
    const std::uint64_t n = k.count;
    // The size must be exact, not merely sufficient: with 3 boxes, an array of 2 or of 4 entries
    // is refused. With a count of 0 the arrays must be empty, and the call then succeeds without
    // writing.
    const auto sized = [&](const pkg::array& a, std::uint64_t element) {
        return a.size == n * element;
    };
    submit(in, out, read, [&](ive_call& call) {
        // Opens a source or a destination the same way, so the split forms need no branches
        // further down. The second description is ignored when the form is not split.
        const auto open = [&](const TM_IVE_SRC_IMAGE_T& a, const TM_IVE_SRC_IMAGE_T& b,
                              const char* what, ive_image* image) {
            return k.split ? call.split_yuv(layout::read<layout::image>(a),
                                            layout::read<layout::image>(b), what, image)
                           : call.image(layout::read<layout::image>(a),
                                        {layout::k_u8c1, layout::k_yuv420sp, layout::k_yuv422sp,
                                         layout::k_u8c3_package},
                                        what, image);
        };
        ive_image src;
        // This comes before any use of element, which does not check its index; from here on each
        // i below n is inside the arrays the form carries.
        if (!call.check(sized(k.dst1, sizeof(TM_IVE_DST_IMAGE_T)) &&
                            (!k.split || sized(k.dst2, sizeof(TM_IVE_DST_IMAGE_T))) &&
                            sized(k.boxes1, sizeof(TM_IVE_CROP_BOX_T)) &&
                            (!k.placed || sized(k.boxes2, sizeof(TM_IVE_CROP_BOX_T))),
                        "an array not of the box count") ||
            !open(k.src1, k.src2, "the source", &src)) {
            return;
        }
        // One checked box, kept until all the others have passed too. It holds the opened
        // destination, the part of the source to read and the part of the destination to fill.
        struct job {
            ive_image dst;
            region from;
            region to;
        };
        std::vector<job> jobs;
        std::uint64_t work = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto b = layout::read<layout::box>(element<TM_IVE_CROP_BOX_T>(k.boxes1, i));
            ive_image dst;
            // Destination entries are read as source images so that open can take either. This
            // relies on both structures having one size and layout, as the array's size was
            // checked with the destination's.
            const TM_IVE_SRC_IMAGE_T d1 = element<TM_IVE_SRC_IMAGE_T>(k.dst1, i);
            const TM_IVE_SRC_IMAGE_T d2 = k.split ? element<TM_IVE_SRC_IMAGE_T>(k.dst2, i) : d1;
            if (!call.check(box_fits(b, src), "a box outside the source") ||
                !open(d1, d2, "a destination", &dst) ||
                !call.check(dst.type == src.type, "a destination of another format")) {
                return;
            }
            // The whole destination, unless a second box narrows it. That box is held to the same
            // rules as the first, but against the destination.
            region to{0, 0, dst.width, dst.height};
            if (k.placed) {
                const auto p = layout::read<layout::box>(element<TM_IVE_CROP_BOX_T>(k.boxes2, i));
                if (!call.check(box_fits(p, dst), "a box outside its destination")) {
                    return;
                }
                to = {p.x, p.y, p.width, p.height};
            }
            // Counts the pixels written, not the size of the destination around a placed box. A
            // full 4096 by 4096 region is 2^24 pixels, so 16 of them just reach the limit of 2^28
            // and one more pixel is refused. The sum is checked at each box, so it cannot grow far
            // past the limit.
            work += std::uint64_t{to.width} * to.height;
            if (!call.check(k.resized || (dst.width == b.width && dst.height == b.height),
                            "a destination not of its box's size") ||
                !call.check(work <= k_ive_max_work, "the destinations' total size")) {
                return;
            }
            jobs.push_back({dst, {b.x, b.y, b.width, b.height}, to});
        }
        // Done in the order of the boxes, so where two destinations share memory the later box is
        // the one that remains. CropImage goes through the same resize, with both regions of one
        // size.
        for (const job& j : jobs) {
            ive_ops::resize(src, j.from, j.dst, j.to);
        }
    });
}

// Signed 8-bit operands [m, k] and [k, n], the signed 32-bit product [m, n]
// and, with the control's N, the top-N column indices [m, N]. The answer's
// output is the caller's with the card's dimension counts (0 when refused)
// and no pointers; the shapes follow it.
void ive_module::matmul(const params& in, answer& out) {
    TM_IVE_MAU_MATMUL_INPUT_T input{};
    TM_IVE_MAU_MATMUL_OUTPUT_T output{};
    TM_IVE_MAU_MATMUL_CTRL_T ctrl{};
    std::int32_t engine = 0;
    std::int32_t instant = 0;
    // The first two are the operands' shapes. The last two are read to complete the form; the
    // shapes answered are worked out from the operands instead.
    pkg::array shapes[4];
    const bool read = in.read(&input, &output, &ctrl, &engine, &instant, &shapes[0], &shapes[1],
                              &shapes[2], &shapes[3]);
    // Declared outside the lambda because finish reads them after perform has returned.
    std::uint32_t product_shape[2] = {0, 0};
    std::uint32_t top_shape[2] = {0, 0};
    // Starts as the caller's output, so its other fields go back unchanged. The pointers are
    // cleared, as they mean nothing outside the caller's process, and the counts start at 0, so a
    // refused call announces no dimensions.
    TM_IVE_MAU_MATMUL_OUTPUT_T answer_output = output;
    answer_output.mulres.shape = nullptr;
    answer_output.topnres.shape = nullptr;
    answer_output.mulres.dims = 0;
    answer_output.topnres.dims = 0;
    std::int32_t handle = 0;
    // Calls perform directly rather than submit, since the answer carries the output and two
    // shapes besides the code and the handle.
    const std::int32_t rc = perform(
        in, read,
        [&](ive_call& call) {
            const auto dims_of = [&](std::size_t i) { return shapes[i].size / 4; };
            // Ties each shape's bytes to the dimension count its operand states, 2 dimensions
            // being 8 bytes. It must stand before the reads of the entries below, which check no
            // bounds.
            if (!call.check(shapes[0].size == std::uint64_t{input.first.dims} * 4 &&
                                shapes[1].size == std::uint64_t{input.second.dims} * 4 &&
                                dims_of(0) == 2 && dims_of(1) == 2,
                            "an operand shape")) {
                return;
            }
            // The sizes chain as [m, k] by [k, n]. Shapes [2, 3] and [3, 4] give m = 2, k = 3 and
            // n = 4: operands of 6 and 12 bytes, 24 multiply-adds and a product of 2 * 4 * 4 = 32
            // bytes.
            const std::uint32_t m = element<std::uint32_t>(shapes[0], 0);
            const std::uint32_t k = element<std::uint32_t>(shapes[0], 1);
            const std::uint32_t n = element<std::uint32_t>(shapes[1], 1);
            const std::uint32_t top = field<std::uint32_t>(ctrl, c::matmul_top_n);
            std::uint8_t* a = nullptr;
            std::uint8_t* b = nullptr;
            std::uint8_t* product = nullptr;
            std::uint8_t* indices = nullptr;
            const auto place = [](const TM_IVE_MAU_MATRIX_T& x) {
                return layout::read<layout::matrix_place>(x.bytes).phy;
            };
            // Sizes are settled before memory, since the byte counts are computed from them. The
            // side limit alone would allow 2^36 multiply-adds, so their number is bounded too, in
            // 64 bits: 4096 by 4096 by 16 just passes. The top-N buffer is opened only when top is
            // nonzero; with 0 its description is not looked at and indices stays null.
            if (!call.check(element<std::uint32_t>(shapes[1], 0) == k,
                            "the operands' inner sizes") ||
                !call.check(m != 0 && k != 0 && n != 0 && m <= k_ive_max_side &&
                                k <= k_ive_max_side && n <= k_ive_max_side &&
                                std::uint64_t{m} * k * n <= k_ive_max_work,
                            "an operand size") ||
                !call.check(top <= n, "the top-N count") ||
                !call.bytes(place(input.first), std::uint64_t{m} * k, "the first operand", &a) ||
                !call.bytes(place(input.second), std::uint64_t{k} * n, "the second operand", &b) ||
                !call.bytes(place(output.mulres), std::uint64_t{m} * n * 4, "the product",
                            &product) ||
                (top != 0 && !call.bytes(place(output.topnres), std::uint64_t{m} * top * 4,
                                         "the top-N result", &indices))) {
                return;
            }
            ive_ops::matmul(reinterpret_cast<const std::int8_t*>(a),
                            reinterpret_cast<const std::int8_t*>(b), product, m, k, n);
            // Set only after the checks have passed and the product is written; this count is what
            // makes the answer carry the product's shape.
            answer_output.mulres.dims = 2;
            product_shape[0] = m;
            product_shape[1] = n;
            if (top != 0) {
                // Ranks the product just written, so it must follow the multiplication. With m = 2
                // and top = 3 it fills 6 indices, 24 bytes, which is the size opened above.
                ive_ops::top_n(product, m, n, top, indices);
                answer_output.topnres.dims = 2;
                top_shape[0] = m;
                top_shape[1] = top;
            }
        },
        &handle);
    // Each shape as many entries as its dimension count in the answer's output.
    const auto shape = [](const std::uint32_t* entries, std::uint8_t dims) {
        // A view of the entries, not a copy, so the arrays must live until finish returns. A count
        // of 2 gives 8 bytes, and a count of 0 gives an empty array, which is how a refusal or a
        // call without top-N is answered.
        return pkg::array{reinterpret_cast<const std::uint8_t*>(entries), std::uint32_t{dims} * 4u};
    };
    finish(in, out, rc, handle, &answer_output, shape(product_shape, answer_output.mulres.dims),
           shape(top_shape, answer_output.topnres.dims));
}

}  // namespace

// The one way to the module from outside, as its class is local to this source. The caller owns
// the result and must keep the card memory in resources alive for as long as the module.
std::unique_ptr<card_module> make_ive_module(const module_resources& resources) {
    return std::make_unique<ive_module>(resources);
}

}  // namespace tirm::sim::card_detail
