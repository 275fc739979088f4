// The folder of a validation program's run-time files.

#include "tirm/validation/files.h"

#include "tirm/os/process.h"

namespace tirm::validation {

std::filesystem::path program_files(const std::string& name) {
    // TIRM_VALIDATION_FILES: the validation files folder relative to the
    // program folder, as the build gives it.
    return (std::filesystem::path(tirm::os::program_folder()) / TIRM_VALIDATION_FILES / name)
        .lexically_normal();
}

}  // namespace tirm::validation
