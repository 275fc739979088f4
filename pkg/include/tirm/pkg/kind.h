#pragma once

// Steps shared by the kinds below the runtime level, on both ends of the link:
// the package must be for the kind's module (or sub-module), and the kind's
// part must carry its Head and Body. Each side gives its own line table. The
// helpers carry the names of those steps, which the log lines show as their
// function.

#include "tirm/log.h"

namespace tirm::pkg::kind {

struct lines {
    int module;
    const char* not_module;         // error line, with the module found
    const char* not_module_assert;  // standard-error line, or null for none
    const char* presence;           // error line, with the two presence flags, or null for none
};

inline bool select(const lines& k, int module) {
    if (module == k.module) {
        return true;
    }
    TIRM_LOG_ERROR("package", fmt::runtime(k.not_module), module);
    if (k.not_module_assert != nullptr) {
        TIRM_ASSERT_LINE(k.not_module_assert, module);
    }
    return false;
}

template <typename Part>
bool check_payload(const lines& k, const Part& part) {
    if (part.has_head() && part.has_body()) {
        return true;
    }
    if (k.presence != nullptr) {
        TIRM_LOG_ERROR("package", fmt::runtime(k.presence), part.has_head(), part.has_body());
    }
    return false;
}

}  // namespace tirm::pkg::kind
