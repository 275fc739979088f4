/*
 * Turns pictures in card memory into packed bytes and back into descriptions, and wraps packed
 * pictures into streams that can be parsed again. picture_bytes decides which sizes and formats
 * count: read_picture refuses what it gives 0 for, and read_stream holds a stream's picture size
 * against it. make_stream and read_stream are two halves of one layout, head then user data then
 * picture, and must change together. The functions share no state; card memory and buffers come in
 * as arguments.
 */
#include "modules/video/video.h"

#include <algorithm>
#include <cstring>

namespace tirm::sim::card_detail {
namespace {

namespace head = sim::video::stream_head;

// Both formats have a full luma plane and one plane of interleaved chroma pairs. They differ in
// the order within a pair, which doesn't affect sizes or addresses.
bool semi_planar(std::uint32_t format) {
    return format == video::k_yuv420sp || format == video::k_yvu420sp;
}

// The type of value sets how many bytes are written, so each argument must have exactly the width
// of its field, and read_stream must get the field with the same type.
template <typename T>
void put(std::uint8_t* at, std::size_t offset, T value) {
    std::memcpy(at + offset, &value, sizeof(value));
}

// Copying instead of casting the pointer keeps this valid for a stream that starts at an address
// not aligned for T.
template <typename T>
T get(const std::uint8_t* at, std::size_t offset) {
    T value{};
    std::memcpy(&value, at + offset, sizeof(value));
    return value;
}

// Appends `rows` rows of `width` bytes, `stride` apart, from card memory at address.
bool read_rows(card_memory& memory, std::uint64_t address, std::uint32_t width,
               std::uint32_t stride, std::uint32_t rows, std::vector<std::uint8_t>* out) {
    // The last row counts without its padding, so a picture may end right at the end of its
    // memory: width 4, stride 6 and 3 rows need 6 * 2 + 4 = 16 bytes, not 18. rows must be at
    // least 1, or rows - 1 wraps; picture_bytes ensures that by refusing zero heights and odd
    // semi-planar ones.
    const std::uint64_t span = static_cast<std::uint64_t>(stride) * (rows - 1) + width;
    const std::uint8_t* bytes = memory.range(address, span);
    if (bytes == nullptr) {
        return false;
    }
    for (std::uint32_t row = 0; row < rows; ++row) {
        const std::uint8_t* from = bytes + static_cast<std::uint64_t>(stride) * row;
        out->insert(out->end(), from, from + width);
    }
    return true;
}

}  // namespace

// 0 doubles as the refusal. The side limit keeps the largest result at 8192 * 8192 * 3 / 2 =
// 100663296, which fits the 32-bit size fields it is narrowed to elsewhere.
std::uint64_t picture_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t format) {
    if (width == 0 || height == 0 || width > k_max_picture_side || height > k_max_picture_side) {
        return 0;
    }
    const std::uint64_t luma = static_cast<std::uint64_t>(width) * height;
    if (format == video::k_yuv400) {
        return luma;
    }
    // Chroma is halved in both directions, so odd sides have no whole plane. 640 x 480 gives
    // 307200 + 153600 = 460800 bytes.
    if (semi_planar(format) && width % 2 == 0 && height % 2 == 0) {
        return luma + luma / 2;
    }
    return 0;
}

// Sizes and strides are checked before out is touched. After k_call_bad_address out may be empty
// or hold just the luma, so callers must go by the status.
std::int32_t read_picture(card_memory& memory, const video::frame& frame,
                          std::vector<std::uint8_t>* out) {
    const std::uint32_t width = frame.u32Width;
    const std::uint32_t height = frame.u32Height;
    const std::uint64_t size = picture_bytes(width, height, frame.enImgFormat);
    if (size == 0) {
        return k_call_invalid;
    }
    // A stride of 0 means unstated: luma falls back to the width, chroma to the luma stride. With
    // width 640, strides of 704 and 0 become 704 and 704.
    const std::uint32_t luma_stride = frame.u32PicStride[0] == 0 ? width : frame.u32PicStride[0];
    const std::uint32_t chroma_stride =
        frame.u32PicStride[1] == 0 ? luma_stride : frame.u32PicStride[1];
    if (luma_stride < width || chroma_stride < width) {
        return k_call_invalid;
    }
    out->clear();
    out->reserve(size);
    if (!read_rows(memory, frame.u64PhyAddr[0], width, luma_stride, height, out)) {
        return k_call_bad_address;
    }
    if (semi_planar(frame.enImgFormat)) {
        // A chroma address of 0 means the plane follows the luma rows, padding included: at stride
        // 704 and height 480 it starts 337920 bytes in.
        const std::uint64_t chroma =
            frame.u64PhyAddr[1] != 0
                ? frame.u64PhyAddr[1]
                : frame.u64PhyAddr[0] + static_cast<std::uint64_t>(luma_stride) * height;
        if (!read_rows(memory, chroma, width, chroma_stride, height / 2, out)) {
            return k_call_bad_address;
        }
    }
    return k_call_ok;
}

// For a format with one plane the second plane's entries are left as they were, so frame should
// come in cleared.
void describe_picture(std::uint64_t address, std::uint32_t width, std::uint32_t height,
                      std::uint32_t format, video::frame* frame) {
    frame->u32Width = width;
    frame->u32Height = height;
    frame->enImgFormat = format;
    frame->u32PicStride[0] = width;
    frame->u64PhyAddr[0] = address;
    frame->u64VirAddr[0] = address;
    if (semi_planar(format)) {
        const std::uint64_t chroma = address + static_cast<std::uint64_t>(width) * height;
        frame->u32PicStride[1] = width;
        frame->u64PhyAddr[1] = chroma;
        frame->u64VirAddr[1] = chroma;
    }
    frame->u32FrameSize = static_cast<std::uint32_t>(picture_bytes(width, height, format));
}

std::vector<std::uint8_t> make_stream(const stream_head_fields& fields,
                                      const std::vector<std::uint8_t>& user_data,
                                      const std::vector<std::uint8_t>& picture) {
    // The vector starts zeroed, so head bytes that no field covers are the same in every stream.
    std::vector<std::uint8_t> stream(sim::video::k_stream_head_size + user_data.size() +
                                     picture.size());
    std::uint8_t* at = stream.data();
    put(at, head::magic, sim::video::k_stream_magic);
    put(at, head::head_size, sim::video::k_stream_head_size);
    put(at, head::channel, fields.channel);
    put(at, head::payload_type, fields.payload_type);
    put(at, head::data_type, fields.data_type);
    put(at, head::width, fields.width);
    put(at, head::height, fields.height);
    put(at, head::format, fields.format);
    put(at, head::seq, fields.seq);
    put(at, head::pts, fields.pts);
    put(at, head::user_data_size, static_cast<std::uint32_t>(user_data.size()));
    put(at, head::picture_size, static_cast<std::uint32_t>(picture.size()));
    std::uint8_t* body = at + sim::video::k_stream_head_size;
    // An empty vector may give a null data pointer, which memcpy doesn't allow even for a length
    // of 0.
    if (!user_data.empty()) {
        std::memcpy(body, user_data.data(), user_data.size());
    }
    if (!picture.empty()) {
        std::memcpy(body + user_data.size(), picture.data(), picture.size());
    }
    return stream;
}

bool read_stream(const std::uint8_t* data, std::uint64_t size, stream_view* out) {
    // The length test must come first, as the reads after it rely on a whole head being there.
    if (data == nullptr || size < sim::video::k_stream_head_size ||
        get<std::uint32_t>(data, head::magic) != sim::video::k_stream_magic ||
        get<std::uint32_t>(data, head::head_size) != sim::video::k_stream_head_size) {
        return false;
    }
    stream_view v;
    v.head.channel = get<std::int32_t>(data, head::channel);
    v.head.payload_type = get<std::uint32_t>(data, head::payload_type);
    v.head.data_type = get<std::uint32_t>(data, head::data_type);
    v.head.width = get<std::uint32_t>(data, head::width);
    v.head.height = get<std::uint32_t>(data, head::height);
    v.head.format = get<std::uint32_t>(data, head::format);
    v.head.seq = get<std::uint64_t>(data, head::seq);
    v.head.pts = get<std::uint64_t>(data, head::pts);
    v.user_data_size = get<std::uint32_t>(data, head::user_data_size);
    v.picture_size = get<std::uint32_t>(data, head::picture_size);
    const std::uint64_t body = size - sim::video::k_stream_head_size;
    // Adding in 64 bits keeps huge sizes from wrapping round to a sum that happens to match the
    // body.
    if (static_cast<std::uint64_t>(v.user_data_size) + v.picture_size != body ||
        v.picture_size != picture_bytes(v.head.width, v.head.height, v.head.format)) {
        return false;
    }
    // The view points into data and copies nothing, so it is valid only while those bytes stay in
    // place.
    v.user_data = data + sim::video::k_stream_head_size;
    v.picture = v.user_data + v.user_data_size;
    *out = v;
    return true;
}

void fill_repeated(std::uint8_t* picture, std::uint64_t length, const std::uint8_t* source,
                   std::uint64_t source_size) {
    // With no source each part would be 0 bytes and the loop below would never end.
    if (source_size == 0) {
        std::memset(picture, 0, length);
        return;
    }
    // The last part is cut to what remains: length 10 from a source of 4 is copied as 4, 4 and 2.
    for (std::uint64_t done = 0; done < length;) {
        const std::uint64_t part = std::min(source_size, length - done);
        std::memcpy(picture + done, source, part);
        done += part;
    }
}

}  // namespace tirm::sim::card_detail
