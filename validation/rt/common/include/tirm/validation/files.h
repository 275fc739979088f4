#pragma once

// The files a validation program reads at run time (models, reference data)
// sit in a folder of their own for each program, below the validation files
// folder of the tree the program belongs to: installed,
// share/tirm/validation/<name>. A program finds that folder from its own
// location, so that an installed tree runs wherever it is moved; the build
// tree holds the same layout relative to its programs.

#include <filesystem>
#include <string>

namespace tirm::validation {

// The folder of the files of the program `name` (the name of its folder below
// validation/rt, e.g. "parallel"), whether or not it exists.
std::filesystem::path program_files(const std::string& name);

}  // namespace tirm::validation
