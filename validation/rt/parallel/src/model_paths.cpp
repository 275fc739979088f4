// The file names of the tensor-parallel program.

#include "model_paths.h"

namespace tirm::validation {

// Builds the program's paths: the first two functions work on strings alone, while is_within asks
// the file system to resolve links before it compares.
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
    // The explicit length 3 keeps the zero byte in the searched set; without it the string would
    // end before that byte.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        return std::nullopt;
    }
    // ".bin" is appended, not swapped for an extension, so "data.0" becomes "data.0.bin".
    return folder / sub / (name + ".bin");
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto resolved = [](const std::filesystem::path& p) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(p, ec);
        const std::filesystem::path real = std::filesystem::weakly_canonical(absolute, ec);
        return ec ? absolute.lexically_normal() : real;
    };
    const std::filesystem::path relative = resolved(path).lexically_relative(resolved(folder));
    // Whole components are compared: "/v/owner" seen from "/v/own" is "../owner", hence outside,
    // while equal paths give "." and count as within.
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace tirm::validation
