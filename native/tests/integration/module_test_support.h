#pragma once

// What the tests of the system, DMA and DSP libraries against the simulated
// card share: the card's return codes and a DSP image file.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tirm::native::test {

// The card's return codes.
inline constexpr std::int32_t k_card_not_permitted = -1;
inline constexpr std::int32_t k_card_no_entry = -2;
inline constexpr std::int32_t k_card_bad_channel = -9;
inline constexpr std::int32_t k_card_no_memory = -12;
inline constexpr std::int32_t k_card_bad_address = -14;
inline constexpr std::int32_t k_card_busy = -16;
inline constexpr std::int32_t k_card_exists = -17;
inline constexpr std::int32_t k_card_invalid = -22;

// A file of the given bytes in the temporary folder, removed with the object.
class image_file {
  public:
    explicit image_file(const std::vector<std::uint8_t>& content)
        : path_(std::filesystem::temp_directory_path() /
                ("tirm_dsp_image_" + std::to_string(::getpid()) + ".bin")) {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
    }
    ~image_file() { std::filesystem::remove(path_); }
    image_file(const image_file&) = delete;
    image_file& operator=(const image_file&) = delete;

    const char* path() const { return path_.c_str(); }

  private:
    const std::filesystem::path path_;
};

}  // namespace tirm::native::test
