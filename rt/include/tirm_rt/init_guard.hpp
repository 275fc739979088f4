#ifndef TIRM_RT_INIT_GUARD_HPP
#define TIRM_RT_INIT_GUARD_HPP

// A resource held for the time of a scope: the guard keeps a value (what an
// init callable returned, or a value given) and a deinit callable that runs
// on that value when the guard ends, whichever way the scope is left. Guards
// declared one after another end in reverse order, so a function that gives
// up half-way returns and what it obtained is released in the right order.
//
// The guard never looks at the value: a deinit callable tests for itself
// whether the resource was obtained (a true flag, a non-null pointer, a
// non-zero id) and does nothing otherwise.
//
// The vector form, init_guard<std::vector<void*>>, holds card addresses: its
// deinit callable takes one element and runs on every element, first to last.

#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tirm {

template <typename T>
class init_guard {
  public:
    // Runs init once and keeps its result; an empty init throws
    // std::bad_function_call.
    init_guard(std::function<T()> init, std::function<void(T&)> deinit)
        : value_(init()), deinit_(std::move(deinit)) {}
    // Keeps a value obtained beforehand (anything that is not a callable, so
    // that a lambda given for a bool guard is its init).
    template <typename V, std::enable_if_t<
                              !std::is_invocable_v<V&> && std::is_constructible_v<T, V&&>, int> = 0>
    init_guard(V&& value, std::function<void(T&)> deinit)
        : value_(std::forward<V>(value)), deinit_(std::move(deinit)) {}
    init_guard(const init_guard&) = delete;
    init_guard& operator=(const init_guard&) = delete;
    ~init_guard() {
        if (deinit_) {
            deinit_(value_);
        }
    }

    T& get() { return value_; }
    const T& get() const { return value_; }

  private:
    T value_;
    std::function<void(T&)> deinit_;
};

template <>
class init_guard<std::vector<void*>> {
  public:
    // init makes the vector at its full length, null where an element could
    // not be obtained.
    init_guard(std::function<std::vector<void*>()> init, std::function<void(void*&)> deinit)
        : value_(init()), deinit_(std::move(deinit)) {}
    init_guard(const init_guard&) = delete;
    init_guard& operator=(const init_guard&) = delete;
    ~init_guard() {
        if (deinit_) {
            for (void*& element : value_) {
                deinit_(element);
            }
        }
    }

    std::vector<void*>& get() { return value_; }
    const std::vector<void*>& get() const { return value_; }

  private:
    std::vector<void*> value_;
    std::function<void(void*&)> deinit_;
};

}  // namespace tirm

#endif  // TIRM_RT_INIT_GUARD_HPP
