#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace tirm::smi::test {

// The lines of a printed text, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace tirm::smi::test
