/*
 * Turns version text into three numbers and the card's chip-type text into a product name, behind
 * C entry points. The version calls work on a compiled-in constant, while the name call runs a
 * shell command through the runtime and searches its output in a fixed table.
 */
#include "version.h"

#include <array>
#include <exception>
#include <regex>

#include "admission.h"
#include "tirm/process_static.h"
#include "tirm_rt.h"

namespace tirm::rt {

namespace {

constexpr const char* k_unknown_soc = "UNKNOWN";
constexpr std::int32_t k_chip_type_timeout = 1000;

struct soc_entry {
    const char* found;
    const char* name;
};

// Searched in order: the first text found in the card's answer decides.
constexpr std::array<soc_entry, 3> k_soc_names = {{
    {"TM310N", "TM310N"},
    {"TM310C", "TM4410"},
    {"TM310A", "TM310A"},
}};

}  // namespace

bool parse_version(const std::string& text, std::int32_t& major, std::int32_t& minor,
                   std::int32_t& patch) {
    static process_static<std::regex> pattern([](const std::regex*) {
        return new std::regex(R"(^\s*[Vv]?(\d+)(?:\.(\d+))?(?:\.(\d+))?(?:[\s_]+.*)?\s*$)",
                              std::regex::ECMAScript);
    });
    major = minor = patch = 0;
    std::smatch match;
    if (!std::regex_match(text, match, *pattern)) {
        return false;
    }
    std::int32_t* const parts[] = {&major, &minor, &patch};
    try {
        for (std::size_t i = 0; i < 3; ++i) {
            // An unmatched group keeps its 0, so "V3.10" gives 3, 10, 0.
            if (match[i + 1].matched) {
                *parts[i] = std::stoi(match[i + 1].str(), nullptr, 10);
            }
        }
    } catch (const std::exception&) {
        // Earlier parts may already be written: "3.99999999999" stores major 3 before std::stoi
        // throws on the minor.
        major = minor = patch = 0;
        return false;
    }
    return true;
}

const char* soc_name_of(const std::string& chip_type) {
    for (const soc_entry& entry : k_soc_names) {
        // A substring search, so a trailing newline does no harm: "TM310C\n" gives "TM4410".
        if (chip_type.find(entry.found) != std::string::npos) {
            return entry.name;
        }
    }
    return k_unknown_soc;
}

}  // namespace tirm::rt

const char* tirmrtGetFullVersion(void) {
    return tirm::rt::k_runtime_version;
}

tirmrtStatus tirmrtGetVersion(int32_t* major, int32_t* minor, int32_t* patch) {
    // A bare 2, outside the runtime's status scheme.
    if (major == nullptr || minor == nullptr || patch == nullptr) {
        return 2;
    }
    tirm::rt::parse_version(tirm::rt::k_runtime_version, *major, *minor, *patch);
    return TIRM_SUCC;
}

const char* tirmrtGetSocName(void) {
    TIRM_RT_ADMIT_CALL_WITH(tirm::rt::k_unknown_soc);
    const char* output = nullptr;
    if (tirmrtControlExecuteShellCmd("cat /proc/tm_proc/chip_type", nullptr, 0, &output,
                                     tirm::rt::k_chip_type_timeout) != TIRM_SUCC ||
        output == nullptr) {
        return tirm::rt::k_unknown_soc;
    }
    // The result points at a string literal, not into the command's output, so it stays valid for
    // the caller.
    return tirm::rt::soc_name_of(output);
}
