#pragma once

// The DSP module library: the card's DSP cores, one call of native module 7
// each; loading an image also moves the image file into card memory first.

#include <cstdint>
#include <istream>

#include "tirm/pkg/host/native.h"
#include "tirm/proxy/module.h"

namespace tirm::dsp {

struct dsp_library {
    using request = pkg::host::dsp_request;
    using response = pkg::host::dsp_response;
    static constexpr std::uint8_t id = pkg::native::DSP;
    static constexpr const char* tag = "dsp";
};
using dsp = proxy::module<dsp_library>;

// An image file that cannot be read whole: missing, not a plain file, empty or
// read short. Outside the module status scheme.
inline constexpr std::int32_t k_status_image = static_cast<std::int32_t>(0x81340701);

// The image length as the card reads it: the read position at the end of the
// file, then a position word and a conversion state that are always 0; 24
// bytes on every host.
struct file_size_record {
    std::int64_t length;
    std::uint64_t position;
    std::uint64_t state;
};
static_assert(sizeof(file_size_record) == 24);

// Reads length bytes from the start of file into buffer; false when fewer
// arrive.
bool read_whole(std::istream& file, std::uint8_t* buffer, std::uint64_t length);

// Loads the image file at path into the core: the file is read whole into host
// memory, copied into card memory allocated for the call, and the card is
// given its card address and length; the card memory is freed when the call
// returns, whatever its result. The card's return code, k_status_image, the
// allocation status, a failed copy's status or the status of the stage of the
// call that failed; nothing is sent after a failure before the call.
std::int32_t TM_DSP_LoadBin(std::int32_t core, const char* path, std::int32_t value);

}  // namespace tirm::dsp
