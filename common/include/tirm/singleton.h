#pragma once

namespace tirm {

// Base of the process-wide managers: T derives from singleton<T> and keeps its
// constructor private, naming singleton<T> a friend. The one instance is built
// on the first get_instance call (thread-safe static initialisation) and
// destroyed at process exit.
template <typename T>
class singleton {
  public:
    static T& get_instance() {
        static T instance;
        return instance;
    }

    singleton(const singleton&) = delete;
    singleton& operator=(const singleton&) = delete;

  protected:
    singleton() = default;
    virtual ~singleton() = default;
};

}  // namespace tirm
