#pragma once

// Every C function that the SDK's libraries export (the runtime and the module
// libraries, as their interface lists name them: exported_functions.h), each
// callable with every argument zero: null pointers, zero numbers, zeroed
// records. What a call gives back is read as text, as a user would print it.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "exported_functions.h"
#include "tirm_dmadim.h"
#include "tirm_dsp.h"
#include "tirm_ive.h"
#include "tirm_ivps.h"
#include "tirm_npu.h"
#include "tirm_rt.h"
#include "tirm_sys.h"
#include "tirm_vdec.h"
#include "tirm_venc.h"

namespace tirm::rt::integration {

// A value as text: a number in hexadecimal, of its own width ("0x80300189",
// "0xffffffff80300702"); "null" for a null pointer; a text in double quotes;
// another pointer as its address.
template <typename R>
std::string answer_text(R value) {
    char text[32];
    if constexpr (std::is_pointer_v<R>) {
        if (value == nullptr) {
            return "null";
        }
        if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<R>>, char>) {
            return "\"" + std::string(value) + "\"";
        } else {
            std::snprintf(text, sizeof text, "%p", static_cast<const volatile void*>(value));
        }
    } else if constexpr (std::is_enum_v<R>) {
        return answer_text(static_cast<std::underlying_type_t<R>>(value));
    } else {
        using bits = std::make_unsigned_t<R>;
        std::snprintf(text, sizeof text, "0x%" PRIx64,
                      static_cast<std::uint64_t>(static_cast<bits>(value)));
    }
    return text;
}

// A call of the function with every argument zero; its answer as text, "void"
// for a function without one.
template <typename R, typename... A>
std::function<std::string()> called_with_zeros(R (*function)(A...)) {
    return [function] {
        if constexpr (std::is_void_v<R>) {
            function(A{}...);
            return std::string("void");
        } else {
            return answer_text(function(A{}...));
        }
    };
}
// The same for a function with a variable argument list, which gets none.
template <typename R, typename... A>
std::function<std::string()> called_with_zeros(R (*function)(A..., ...)) {
    return [function] { return answer_text(function(A{}...)); };
}

struct exported_call {
    const char* library;  // "tirm_rt", "tirm_sys", ...
    const char* function;
    std::function<std::string()> call;
};

// Every exported C function, library by library.
inline std::vector<exported_call> every_exported_call() {
#define TIRM_EXPORTED_CALL(library, function) {#library, #function, called_with_zeros(&function)},
    return {TIRM_EXPORTED_FUNCTIONS(TIRM_EXPORTED_CALL)};
#undef TIRM_EXPORTED_CALL
}

}  // namespace tirm::rt::integration
