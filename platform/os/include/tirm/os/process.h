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

// An exit that found calls still running which would not end: from then on,
// in this process, the libraries leave their process-wide objects as they are
// at exit, for those calls, and the process ends with them. The runtime tells
// it; every library below it that destroys objects at exit asks it first
// (tirm::check_before_exit_destruction with objects_go_at_exit).
void leave_objects_at_exit();
bool objects_go_at_exit();

}  // namespace tirm::os
