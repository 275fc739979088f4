// The file names of the tensor-parallel program.

#include "model_paths.h"

namespace tirm::validation {

std::vector<std::string> expand_model_paths(const std::string& pattern, std::size_t n) {
    const std::size_t at = pattern.size() >= 2 ? pattern.find("%d") : std::string::npos;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) {
        names.push_back(at == std::string::npos
                            ? pattern
                            : pattern.substr(0, at) + std::to_string(i) + pattern.substr(at + 2));
    }
    return names;
}

std::optional<std::filesystem::path> verify_file(const std::filesystem::path& folder,
                                                 const char* sub, const std::string& name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        return std::nullopt;
    }
    return folder / sub / (name + ".bin");
}

}  // namespace tirm::validation
