#pragma once

// One module library on the road of a module call: an exported function of
// the common form is one `run` line naming its command, its inputs, its
// outputs, its required pointers and its time-out; a function that returns a
// value instead of a status is one `value` line. Functions with rules of their
// own build a module object and use `call` (native.h) with the same helpers.
//
// A library describes itself once:
//
//   struct sys_library {
//       using request = pkg::host::sys_request;
//       using response = pkg::host::sys_response;
//       static constexpr std::uint8_t id = pkg::native::SYS;
//       static constexpr const char* tag = "sys";
//   };
//   using sys = proxy::module<sys_library>;
//
//   int32_t TIRM_SYS_GetLinkByDest(const TM_MOD_INFO_T* dst, TM_MOD_INFO_T* src) {
//       return sys::run(TIRM_SITE, API::TM_SYS_GetLinkByDest, in(dst), out(src), nonnull(dst,
//       src));
//   }

#include <exception>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "tirm/log.h"
#include "tirm/proxy/native.h"

namespace tirm::proxy {

// Where a line about an exported call comes from: its function and source line.
struct site {
    const char* function;
    int line;
};
#define TIRM_SITE (::tirm::proxy::site{__func__, __LINE__})

// Writes "[tag][function][line]: message" for the site.
template <typename... Args>
void line_at(spdlog::level::level_enum level, const site& at, const char* tag,
             fmt::format_string<Args...> format, Args&&... args) {
    log::line(level, tag, at.function, at.line, format, std::forward<Args>(args)...);
}
template <typename... Args>
void error_at(const site& at, const char* tag, fmt::format_string<Args...> format, Args&&... args) {
    line_at(spdlog::level::err, at, tag, format, std::forward<Args>(args)...);
}

// The answer's parameters after the return code, each read at its exact size
// straight into the caller's memory.
template <typename... O>
struct outputs {
    std::tuple<O*...> targets;
};
template <typename... O>
outputs<O...> out(O*... targets) {
    return {std::tuple<O*...>(targets...)};
}

// The pointer arguments that must not be null, in argument order.
template <typename... P>
struct required {
    std::tuple<const P*...> pointers;

    bool any_null() const {
        return std::apply([](const P*... p) { return ((p == nullptr) || ...); }, pointers);
    }
};
template <typename... P>
required<P...> nonnull(const P*... pointers) {
    return {std::tuple<const P*...>(pointers...)};
}

// "[TIRM version]: <library> V3.10.2 <build date> <build time> <build account>".
std::string build_banner(const char* library);

// A value as it travels: 8 bytes for an address or pointer, else its own width.
template <typename T>
using wire_t = std::conditional_t<std::is_pointer_v<T>, std::uint64_t, T>;

template <typename T>
T from_wire(wire_t<T> value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<std::uintptr_t>(value));
    } else {
        return value;
    }
}

// An address as an 8-byte value on the wire: the card needs the value, never
// what it points to.
inline std::uint64_t address_of(const volatile void* pointer) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// A data pointer with a byte count, as one parameter of its bytes.
inline pkg::array bytes_at(const void* data, std::uint32_t size) {
    return {static_cast<const std::uint8_t*>(data), size};
}

template <typename Library>
class module : public native<typename Library::request, typename Library::response> {
  public:
    module() :native<typename Library::request, typename Library::response>(Library::id) {}

    // The library's status for a cause: 0x8130MMCC.
    static constexpr std::int32_t status(std::uint8_t cause) {
        return static_cast<std::int32_t>(module_status(Library::id, cause));
    }

    // True after the "nil pointer" line when a required pointer is null.
    template <typename... P>
    static bool refuses(const site& at, const required<P...>& pointers) {
        if (!pointers.any_null()) {
            return false;
        }
        error_at(at, Library::tag, "nil pointer");
        return true;
    }

    // True after the "nil pointer" line when a byte run has a count but no bytes.
    static bool refuses(const site& at, const pkg::array& run) {
        if (run.data != nullptr || run.size == 0) {
            return false;
        }
        error_at(at, Library::tag, "nil pointer");
        return true;
    }

    // A function answered on the host: the "unsupported" line, 0x8130MM04.
    static std::int32_t unsupported(const site& at) {
        error_at(at, Library::tag, "unsupported");
        return status(CAUSE_NOT_SUPPORTED);
    }

    // Runs body; an exception it lets out (memory exhausted) becomes `failed`
    // after an error line, so nothing crosses the C boundary.
    template <typename R, typename F>
    static R guarded(const site& at, R failed, F&& body) noexcept {
        try {
            return body();
        } catch (const std::exception& e) {
            error_at(at, Library::tag, "call failed: {}", e.what());
        } catch (...) {
            error_at(at, Library::tag, "call failed");
        }
        return failed;
    }
    template <typename F>
    static std::int32_t guarded(const site& at, F&& body) noexcept {
        return guarded(at, status(CAUSE_ALLOC_FAILED), std::forward<F>(body));
    }

    // An exported function of the common form: the required pointers tested
    // before anything else (0x8130MM02), the inputs packed with the command,
    // the call run (the time-out travels on when given, plus the answer
    // margin), then the return code and each output read in order. The card's
    // return code, or the status of the stage that failed (module_result).
    template <typename... A, typename... O, typename... P>
    static std::int32_t run(const site& at, std::int32_t api, const inputs<A...>& args,
                            const outputs<O...>& outs = {}, const required<P...>& pointers = {},
                            std::int32_t timeout_ms = -1) {
        if (refuses(at, pointers)) {
            return status(CAUSE_NULL_POINTER);
        }
        return guarded(at, [&] {
            module m;
            std::int32_t ret = 0;
            const outcome o = std::apply(
                [&](O*... targets) {
                    return m.call(api, timeout_ms, nullptr, args, &ret, targets...);
                },
                outs.targets);
            return module_result(Library::id, o, ret);
        });
    }

    // A function that returns a value instead of a status: the answer's only
    // parameter is the value itself, read at its wire width; any failure gives
    // the sentinel, and its status reaches nobody.
    template <typename T, typename... A>
    static T value(const site& at, std::int32_t api, T sentinel, const inputs<A...>& args) {
        return guarded(at, sentinel, [&] {
            module m;
            wire_t<T> answer{};
            return m.call(api, -1, nullptr, args, &answer).ok() ? from_wire<T>(answer) : sentinel;
        });
    }
};

}  // namespace tirm::proxy
