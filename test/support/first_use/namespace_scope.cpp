// Guards that the first-use check lets pass: those of inline variables at
// namespace and at class scope, each constant-initialised with a destructor
// that every unit using it registers, once, while the library loads.

namespace tirm::detail {

struct probe_at_exit {
    constexpr probe_at_exit() = default;
    ~probe_at_exit() { ended = 1; }
    volatile int ended = 0;
};

inline probe_at_exit probe_exit_handler;

template <typename T>
struct probe_holder {
    static inline probe_at_exit at_exit;
};

}  // namespace tirm::detail

__attribute__((visibility("default"))) int probe_namespace_scope() {
    return tirm::detail::probe_exit_handler.ended + tirm::detail::probe_holder<int>::at_exit.ended;
}
