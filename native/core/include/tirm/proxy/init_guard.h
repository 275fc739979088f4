#pragma once

// A resource taken for the time of a scope: the init callable runs once when
// the guard is made and its result is kept; when the guard ends, the deinit
// callable (when one is set) gets a pointer to the kept result, whatever way
// the scope is left.

#include <functional>
#include <utility>

namespace tirm::proxy {

template <typename T>
class init_guard {
  public:
    template <typename Init>
    init_guard(Init&& init, std::function<void(T*)> deinit)
        : m_value(std::forward<Init>(init)()), m_deinit(std::move(deinit)) {}
    ~init_guard() {
        if (m_deinit) {
            m_deinit(&m_value);
        }
    }
    init_guard(const init_guard&) = delete;
    init_guard& operator=(const init_guard&) = delete;

    const T& get() const { return m_value; }

  private:
    T m_value;
    std::function<void(T*)> m_deinit;
};

}  // namespace tirm::proxy
