#pragma once

// Scope holders for what a caller obtains from the runtime: a guard runs its
// init callable once when it is made, keeps the result, and hands the result
// to its deinit callable when it ends. Guards made one after another end in
// reverse order, so a function that gives up half-way just returns and
// everything obtained so far is released in the right order. A guard never
// looks at its value: a deinit callable tests itself whether the resource was
// obtained (true flag, non-null pointer, non-zero id).

#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tirm {

// The general form, for a value held by copy (a flag, a pointer, an id).
template <typename T>
class init_guard {
  public:
    // Holds `value` as it is.
    init_guard(T value, std::function<void(T&)> deinit)
        : value_(std::move(value)), deinit_(std::move(deinit)) {}
    // Holds what `init` returns; an empty `init` throws std::bad_function_call.
    init_guard(std::function<T()> init, std::function<void(T&)> deinit)
        : value_(init()), deinit_(std::move(deinit)) {}
    // A callable that makes the value is an init, also where it would convert
    // to the value itself (a lambda without captures to a flag).
    template <typename Init,
              typename = std::enable_if_t<std::is_invocable_r_v<T, Init&> &&
                                          !std::is_same_v<std::decay_t<Init>, std::function<T()>>>>
    init_guard(Init init, std::function<void(T&)> deinit)
        : init_guard(std::function<T()>(std::move(init)), std::move(deinit)) {}
    init_guard(const init_guard&) = delete;
    init_guard& operator=(const init_guard&) = delete;
    ~init_guard() {
        if (deinit_) {
            deinit_(value_);
        }
    }
    T& get() { return value_; }

  private:
    T value_;
    std::function<void(T&)> deinit_;
};

// The vector form, for card buffers allocated one by one: the deinit callable
// takes one element and is applied to every element, first to last. Its init
// callable makes the vector at its full length with null elements and fills
// them, so an element whose allocation failed stays null.
template <>
class init_guard<std::vector<void*>> {
  public:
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

  private:
    std::vector<void*> value_;
    std::function<void(void*&)> deinit_;
};

}  // namespace tirm
