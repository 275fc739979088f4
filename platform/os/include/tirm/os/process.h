#pragma once

#include <cstdint>
#include <string>

namespace tirm::os {

// Full path of the running program ("" when it cannot be read).
std::string program_path();
// Folder of the running program, without a trailing slash ("." when unknown).
std::string program_folder();
std::uint32_t process_id();
// The calling thread's OS id.
std::uint32_t thread_id();
// Full path of the program that process pid runs ("" when the process is gone
// or its program cannot be read, as for another user's process).
std::string process_image_path(std::uint32_t pid);

}  // namespace tirm::os
