#pragma once

#include "tirm/process_static.h"

namespace tirm {

// Base of the process-wide managers: T derives from singleton<T> and keeps its
// constructor private, naming singleton<T> a friend. The one instance is made
// on the first get_instance call and destroyed at process exit by the process
// that made it; a child of a fork leaves its copy alone and makes one of its
// own at its first get_instance, also when the fork came while another thread
// was making the parent's (process_static).
template <typename T>
class singleton {
  public:
    static T& get_instance() { return *instance(); }

    // The instance, when this process made it; else null, and nothing is made.
    static T* made_in_this_process() { return instance().made_in_this_process(); }

    singleton(const singleton&) = delete;
    singleton& operator=(const singleton&) = delete;

  protected:
    singleton() = default;
    virtual ~singleton() = default;

  private:
    static const process_static<T>& instance() {
        static process_static<T> one([](const T*) { return new T; }, [](T* made) { delete made; });
        return one;
    }
};

}  // namespace tirm
