#pragma once

// One module library on the road of a module call: an exported function of
// the common form is one `run` line naming its command, its inputs, its
// outputs, its required pointers and its time-out; a function that returns a
// value instead of a status is one `value` line. Functions with rules of their
// own are one `checked` (or `guarded`) line over a function that builds a
// module object and uses `call` (native.h) with the same helpers. Each of these
// refuses first in a forked child of a started runtime (tirm/rt/admission.h),
// so an exported function that reaches the runtime or a card begins with one
// of them, before any test of its own; the call counts as running, for the
// exit, until it returns.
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
//       return sys::run(TIRM_SITE, API::TM_SYS_GetLinkByDest, in(dst), out(src),
//                       nonnull({
//                           dst,
//                           src,
//                       }));
//   }
//
// A refusal's line carries the exported function's name (the site) and the
// source line of the test that failed: each required pointer is tested on the
// line it is listed on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "tirm/log.h"
#include "tirm/proxy/native.h"
#include "tirm/rt/admission.h"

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

// An output that is written to the caller's variable only once every output
// of the answer was read (a card address that must not be half-set); a null
// target is read and dropped.
template <typename T>
struct settled {
    T* target;
};
template <typename T>
settled<T> when_read(T* target) {
    return {target};
}

// The answer's parameters after the return code, each read at its exact size
// straight into the caller's memory, or kept until the end (settled).
template <typename... O>
struct outputs {
    std::tuple<O...> targets;
};
template <typename... O>
outputs<O...> out(O... targets) {
    return {std::tuple<O...>(targets...)};
}

// The test of one argument that must not be null, with the source line it is
// written on: a refusal names that line, so that a reader of the log can tell
// which argument was null. A pointer converts to its test where it is listed
// (nonnull); a handle value is tested with nonzero.
struct null_test {
    bool null;
    int line;

    null_test(const volatile void* pointer, int source_line = __builtin_LINE())
        : null(pointer == nullptr), line(source_line) {}
    null_test(bool is_null, int source_line) : null(is_null), line(source_line) {}
};

// A handle value that must not be 0: a handle of 0 is refused as a null
// pointer is.
inline null_test nonzero(std::uint64_t handle, int source_line = __builtin_LINE()) {
    return {handle == 0, source_line};
}

// The arguments that must not be null, tested in argument order.
template <std::size_t N>
struct required {
    std::array<null_test, N> tests;

    // The first test that fails, or null.
    const null_test* first_null() const {
        for (const null_test& test : tests) {
            if (test.null) {
                return &test;
            }
        }
        return nullptr;
    }
    bool any_null() const { return first_null() != nullptr; }
};
// No argument to test; one; several, listed one a line with a trailing comma,
// so that each test has a line of its own:
//   nonnull({
//       handle,
//       src,
//   })
inline required<0> nonnull() {
    return {};
}
inline required<1> nonnull(null_test test) {
    return {{test}};
}
template <std::size_t N, std::size_t... I>
required<N> required_of(const null_test (&tests)[N], std::index_sequence<I...>) {
    return {{tests[I]...}};
}
template <std::size_t N>
required<N> nonnull(const null_test (&tests)[N]) {
    return required_of(tests, std::make_index_sequence<N>());
}

// Array arguments that a function checks before it builds its call, in
// argument order (arrays.h); checked as the arrays among a call's inputs are.
template <typename... A>
inputs<A...> arrays(const A&... items) {
    return in(items...);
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

// Where the answer reads an output to: the caller's variable itself, or a
// local that is settled into it after the whole answer was read.
template <typename T>
struct output_slot {
    T* target;
    T* at() { return target; }
    void settle() {}
};
template <typename T>
struct output_slot<settled<T>> {
    settled<T> out;
    wire_t<T> value{};
    wire_t<T>* at() { return &value; }
    void settle() {
        if (out.target != nullptr) {
            *out.target = from_wire<T>(value);
        }
    }
};
template <typename T>
output_slot<T> slot_of(T* target) {
    return {target};
}
template <typename T>
output_slot<settled<T>> slot_of(settled<T> out) {
    return {out};
}

template <typename Library>
class module : public native<typename Library::request, typename Library::response> {
  public:
    module() :native<typename Library::request, typename Library::response>(Library::id) {}

    // The library's status for a cause: 0x8130MMCC.
    static constexpr std::int32_t status(std::uint8_t cause) {
        return static_cast<std::int32_t>(module_status(Library::id, cause));
    }

    // The admission of an exported call for the rest of its scope
    // (tirm/rt/admission.h), with the library's tag and the exported
    // function's name in a refusal's line: refused in a child of a fork of a
    // process whose runtime was started at the fork (0x80300189), and once the
    // process exits (0x8030018a). Nothing else of a refused call runs.
    struct admission : rt::admitted_call {
        explicit admission(const site& at)
            : rt::admitted_call(Library::tag, at.function, at.line) {}
    };

    // True after the "nil pointer" line when a required argument is null: the
    // line names the exported function and the source line of the first test
    // that failed.
    template <std::size_t N>
    static bool refuses(const site& at, const required<N>& pointers) {
        const null_test* null = pointers.first_null();
        if (null == nullptr) {
            return false;
        }
        error_at({at.function, null->line}, Library::tag, "nil pointer");
        return true;
    }

    // 0, or the status after its line when one of the arrays among the
    // arguments cannot be sent: "nil pointer" and 0x8130MM02 when it is null
    // but has entries or holds a null pointer; "invalid array count {}" and
    // 0x8130MM03 when its count is negative or its bytes are more than one
    // parameter carries. The line names the exported function and the source
    // line the array is given on. Nothing has been allocated or sent then.
    template <typename... A>
    static std::int32_t refused(const site& at, const inputs<A...>& args) {
        array_check first;
        std::apply(
            [&](const A&... a) {
                ((first.fault == array_fault::none ? void(first = check_of(a)) : void()), ...);
            },
            args.values);
        switch (first.fault) {
            case array_fault::null_pointer:
                error_at({at.function, first.line}, Library::tag, "nil pointer");
                return status(CAUSE_NULL_POINTER);
            case array_fault::bad_count:
                error_at({at.function, first.line}, Library::tag, "invalid array count {}",
                         first.count);
                return status(CAUSE_INVALID_VALUE);
            default:
                return 0;
        }
    }

    // A function answered on the host, in any process (a forked child's too):
    // the "unsupported" line, 0x8130MM04.
    static std::int32_t unsupported(const site& at) {
        error_at(at, Library::tag, "unsupported");
        return status(CAUSE_NOT_SUPPORTED);
    }

    // An exported function that returns a value instead of a status: `failed`
    // when it is refused (admission), else body's value; an exception body
    // lets out (memory exhausted) becomes `failed` after an error line, so
    // nothing crosses the C boundary.
    template <typename R, typename F>
    static R guarded(const site& at, R failed, F&& body) noexcept {
        const admission call(at);
        return call ? caught(at, failed, std::forward<F>(body)) : failed;
    }
    // An exported function that returns a status and tests no argument:
    // the refusal's status when it is refused, else body's status;
    // 0x8130MM07 for an exception body lets out.
    template <typename F>
    static std::int32_t guarded(const site& at, F&& body) noexcept {
        return checked(at, nonnull(), std::forward<F>(body));
    }

    // The checks of an exported function, then its body: the admission
    // before anything else (the refusal's status when it is refused), then
    // the required pointers tested (0x8130MM02), then the arrays (refused);
    // body runs when all pass, and an exception it lets out becomes `failed`
    // after an error line.
    template <std::size_t N, typename... A, typename F>
    static std::int32_t checked(const site& at, const required<N>& pointers,
                                const inputs<A...>& array_args, std::int32_t failed, F&& body) {
        const admission call(at);
        if (!call) {
            return static_cast<std::int32_t>(call.status());
        }
        if (refuses(at, pointers)) {
            return status(CAUSE_NULL_POINTER);
        }
        if (const std::int32_t refusal = refused(at, array_args)) {
            return refusal;
        }
        return caught(at, failed, std::forward<F>(body));
    }
    // The same, an exception becoming 0x8130MM07.
    template <std::size_t N, typename... A, typename F>
    static std::int32_t checked(const site& at, const required<N>& pointers,
                                const inputs<A...>& array_args, F&& body) {
        return checked(at, pointers, array_args, status(CAUSE_ALLOC_FAILED), std::forward<F>(body));
    }
    template <std::size_t N, typename F>
    static std::int32_t checked(const site& at, const required<N>& pointers, F&& body) {
        return checked(at, pointers, in(), std::forward<F>(body));
    }

    // One call of this object: the card's return code once the answer (the
    // return code, then each output in order) was read, else the status of
    // the stage that failed (module_result).
    template <typename... A, typename... O>
    std::int32_t result_of(std::int32_t api, std::int32_t timeout_ms, const inputs<A...>& args,
                           O*... outs) {
        std::int32_t ret = 0;
        const outcome o = this->call(api, timeout_ms, nullptr, args, &ret, outs...);
        return module_result(Library::id, o, ret);
    }

    // An exported function of the common form, through checked: the refusal in
    // a forked child (0x80300189), the required pointers (0x8130MM02), the
    // arrays among the inputs (refused), then the inputs packed with the
    // command, the call run (the time-out travels on when given, plus the
    // answer margin), then the return code and each output read in order. The
    // card's return code, or the status of the stage that failed
    // (module_result).
    template <typename... A, typename... O, std::size_t N = 0>
    static std::int32_t run(const site& at, std::int32_t api, const inputs<A...>& args,
                            const outputs<O...>& outs = {}, const required<N>& pointers = {},
                            std::int32_t timeout_ms = -1) {
        return checked(at, pointers, args, [&] {
            module m;
            std::int32_t ret = 0;
            auto slots = std::apply(
                [](O... targets) { return std::make_tuple(slot_of(targets)...); }, outs.targets);
            const outcome o = std::apply(
                [&](auto&... s) { return m.call(api, timeout_ms, nullptr, args, &ret, s.at()...); },
                slots);
            if (o.ok()) {
                std::apply([](auto&... s) { (s.settle(), ...); }, slots);
            }
            return module_result(Library::id, o, ret);
        });
    }

    // A function that returns a value instead of a status: the answer's only
    // parameter is the value itself, read at its wire width; any failure gives
    // the sentinel, and its status reaches nobody: a refusal in a forked child
    // (guarded), a null required pointer (without a line, nothing sent), a
    // failed call.
    template <typename T, typename... A, std::size_t N = 0>
    static T value(const site& at, std::int32_t api, T sentinel, const inputs<A...>& args,
                   const required<N>& pointers = {}) {
        return guarded(at, sentinel, [&] {
            if (pointers.any_null()) {
                return sentinel;
            }
            module m;
            wire_t<T> answer{};
            return m.call(api, -1, nullptr, args, &answer).ok() ? from_wire<T>(answer) : sentinel;
        });
    }

  private:
    // Runs body; an exception it lets out (memory exhausted) becomes `failed`
    // after an error line.
    template <typename R, typename F>
    static R caught(const site& at, R failed, F&& body) noexcept {
        try {
            return body();
        } catch (const std::exception& e) {
            error_at(at, Library::tag, "call failed: {}", e.what());
        } catch (...) {
            error_at(at, Library::tag, "call failed");
        }
        return failed;
    }
};

}  // namespace tirm::proxy
