#pragma once

// What the tests of the system, DMA and DSP libraries against the simulated
// card share: the card's return codes (tirm/sim/codes.h) and a DSP image file.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tirm/sim/codes.h"

namespace tirm::native::test {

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
