#pragma once

// The file names of the ranks' parts of a split model, and the files of a
// verify folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tirm::validation {

// n names made from `pattern`: name i is the pattern with its first "%d"
// replaced by i in decimal (later ones stay); a pattern without "%d" (or
// shorter than two characters) gives itself n times. The pattern is never
// used as a format.
std::vector<std::string> expand_model_paths(const std::string& pattern, std::size_t n);

// verify folder / sub / (name + ".bin"), for a name that the card reports.
// Empty when the name could reach outside that folder: it must be a plain
// file name (no separator, not "." or "..", no zero byte, not empty).
std::optional<std::filesystem::path> verify_file(const std::filesystem::path& folder,
                                                 const char* sub, const std::string& name);

// Whether `path` is `folder` or lies below it, once both are made absolute and
// their links and dot components are resolved as far as they exist.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tirm::validation
