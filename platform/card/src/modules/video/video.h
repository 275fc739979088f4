#pragma once

// What the card's video encoder and decoder share: their status codes, the
// pictures they read from and write into card memory, the bit streams of the
// card's encoder (tirm/sim/video.h) and the bounded waits of their queues.

#include <cstdint>
#include <vector>

#include "memory/memory.h"
#include "modules/params.h"
#include "tirm/sim/video.h"

namespace tirm::sim::card_detail {

// The refusals of the video modules are the card's (params.h), and one of
// their own: nothing came within the time-out.
inline constexpr std::int32_t k_video_no_data = -11;

// The largest picture side the modules take.
inline constexpr std::uint32_t k_max_picture_side = 8192;

// The bytes of a picture of this size and format (its planes' rows without
// padding); 0 for a size or format the card does not take.
std::uint64_t picture_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t format);

// The bytes of the picture that frame describes, read from card memory; a status.
std::int32_t read_picture(card_memory& memory, const video::frame& frame,
                          std::vector<std::uint8_t>* out);

// Describes a picture of this size and format that lies in card memory at
// address with its planes back to back, each row width bytes long.
void describe_picture(std::uint64_t address, std::uint32_t width, std::uint32_t height,
                      std::uint32_t format, video::frame* frame);

// The fields of the card encoder's stream head.
struct stream_head_fields {
    std::int32_t channel = 0;
    std::uint32_t payload_type = 0;
    std::uint32_t data_type = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t format = 0;
    std::uint64_t seq = 0;
    std::uint64_t pts = 0;
};

// The stream of one picture: the head, the user data, the picture's bytes.
std::vector<std::uint8_t> make_stream(const stream_head_fields& head,
                                      const std::vector<std::uint8_t>& user_data,
                                      const std::vector<std::uint8_t>& picture);

// A stream of the card's encoder, read in place.
struct stream_view {
    stream_head_fields head;
    const std::uint8_t* user_data = nullptr;
    std::uint32_t user_data_size = 0;
    const std::uint8_t* picture = nullptr;
    std::uint32_t picture_size = 0;
};

// True when the bytes are a stream of the card's encoder: its head, with sizes
// that add up to the length and a picture of the size and format it names.
bool read_stream(const std::uint8_t* data, std::uint64_t size, stream_view* out);

// Fills a picture of `length` bytes with `source` repeated (zeros for no source).
void fill_repeated(std::uint8_t* picture, std::uint64_t length, const std::uint8_t* source,
                   std::uint64_t source_size);

}  // namespace tirm::sim::card_detail
