#pragma once

#include <cstddef>
#include <string>

#include "tirm/export.h"

namespace tirm::os {

// A whole file mapped read-only into the process.
struct mapped_file {
    const void* data = nullptr;
    std::size_t size = 0;
};

// Maps the whole file read-only. An empty file maps as {nullptr, 0} and
// succeeds. False (and last_error()) when the file cannot be opened or mapped.
TIRM_EXPORT bool map_file(const std::string& path, mapped_file* file);
// Releases a mapping made by map_file and resets the record.
TIRM_EXPORT void unmap_file(mapped_file* file);

}  // namespace tirm::os
