#pragma once

// The DSP image load on the wire: the length of the image travels as a 24-byte
// record beside the card address of the image's bytes.

#include <cstdint>

namespace tirm::pkg::dsp_image {

// The image length as a read position at the end of the file, then a position
// word and a character-conversion state that are always 0; 24 bytes on every
// host.
struct file_size_record {
    std::int64_t length;
    std::uint64_t position;
    std::uint64_t state;
};
static_assert(sizeof(file_size_record) == 24);

}  // namespace tirm::pkg::dsp_image
