#pragma once

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace tirm {

// The process an object was made in. A child of fork() (or of vfork(), or of
// a clone that shares nothing) inherits a copy of every object of its parent,
// but none of the threads that served them: a lock such a thread held stays
// held for ever, a thread to join never ends, and the cards, channels, files
// and folders the objects stand for are still the parent's.
class process_owner {
  public:
    process_owner() : pid_(::getpid()), forks_(forks_seen()) {}

    // False in a child of a fork made since the object was: the pid differs,
    // or, where a pid namespace of its own gives the child the parent's
    // number, a fork was seen since.
    bool is_current() const { return ::getpid() == pid_ && forks_seen() == forks_; }

  private:
    // How many forks this process is from the one that first asked: each
    // child of fork() counts one more than its parent.
    static unsigned long forks_seen() {
        static std::atomic<unsigned long> forks{0};
        static const int registered =
            ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); });
        static_cast<void>(registered);
        return forks.load();
    }

    pid_t pid_;
    unsigned long forks_;
};

// A process-wide object, made on first use (thread-safe static
// initialisation) and destroyed at exit, by the process that made it only: in
// a child of a fork its copy is left as it is, so that the child's exit
// neither waits on its parent's threads and locks nor tears down what its
// parent still uses.
//
//     static process_static<state> instance(new state);
//     return *instance;
template <typename T>
class process_static {
  public:
    // Takes object; destroy (by default delete) ends it at exit.
    explicit process_static(
        T* object, void (*destroy)(T*) = [](T* o) { delete o; })
        : object_(object), destroy_(destroy) {}
    ~process_static() {
        if (owner_.is_current()) {
            destroy_(object_);
        }
    }
    process_static(const process_static&) = delete;
    process_static& operator=(const process_static&) = delete;

    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }

  private:
    process_owner owner_;
    T* object_;
    void (*destroy_)(T*);
};

}  // namespace tirm
