#pragma once

#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace tirm {

// Which process of a line of forks this one is. A child of fork() (or of a
// clone that shares no memory with its parent) inherits a copy of every object
// of its parent, but none of the threads that served them: a lock such a
// thread held stays held for ever, a thread to join never ends, and the cards,
// channels, files and folders the objects stand for are still the parent's.
// The pid cannot tell the two apart: in a pid namespace of its own a child has
// its parent's number (the first process of a namespace is pid 1, and so is
// the first process of a namespace it makes).
//
// The identity is kept in a page that the kernel zeroes in every child made
// without shared memory (MADV_WIPEONFORK), whatever ran or did not run at the
// fork: a raw clone or _Fork runs no fork handler, and is told apart all the
// same. The first look in a child then takes a new identity, one more than the
// one its memory inherited: every object a process inherited was made under an
// identity of one of its forebears, each smaller than its own. A look is a
// memory read.
class process_identity {
  public:
    // This process's identity, never 0.
    static unsigned long current() noexcept {
        std::atomic<unsigned long>& mine = this_process();
        unsigned long seen = mine.load(std::memory_order_acquire);
        if (seen != 0) {
            return seen;
        }
        // Every thread of the process proposes the same identity; the first
        // to store it decides.
        std::atomic<unsigned long>& inherited = last_taken();
        const unsigned long fresh = inherited.load(std::memory_order_relaxed) + 1;
        if (mine.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel)) {
            inherited.store(fresh, std::memory_order_relaxed);
            return fresh;
        }
        return seen;
    }

  private:
    // The identity this process took, in the page a child finds zeroed.
    static std::atomic<unsigned long>& this_process() {
        static std::atomic<unsigned long>* const identity = map_wiped_on_fork();
        return *identity;
    }

    // The last identity taken, in memory a child inherits as it is.
    static std::atomic<unsigned long>& last_taken() {
        static std::atomic<unsigned long> identity{0};
        return identity;
    }

    static std::atomic<unsigned long>* map_wiped_on_fork() {
        static std::atomic<unsigned long> ordinary{0};
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* const memory =
            ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED && ::madvise(memory, page, MADV_WIPEONFORK) == 0) {
            return new (memory) std::atomic<unsigned long>(0);
        }
        if (memory != MAP_FAILED) {
            ::munmap(memory, page);
        }
        // Without such a page (a kernel without the advice) the identity lives
        // in ordinary memory, which a fork handler clears: in the children of
        // fork() at least.
        ::pthread_atfork(nullptr, nullptr, [] { ordinary.store(0); });
        return &ordinary;
    }
};

// The calling thread's id, asked of the kernel once per thread while the
// thread's process is the one that asked: the thread that forks goes on in
// the child under another id, and asks again there.
inline std::uint32_t current_thread_id() noexcept {
    struct kept_id {
        unsigned long process = 0;
        std::uint32_t id = 0;
    };
    thread_local kept_id kept;
    const unsigned long process = process_identity::current();
    if (kept.process != process) {
        kept = {process, static_cast<std::uint32_t>(::syscall(SYS_gettid))};
    }
    return kept.id;
}

// The process an object was made in.
class process_owner {
  public:
    process_owner() : identity_(process_identity::current()), pid_(::getpid()) {}

    // False in any other process: a child of a fork or of a clone that shares
    // no memory has another identity, and a child of vfork(), which shares
    // its parent's memory and so its identity, another pid.
    bool is_current() const { return in_this_memory() && ::getpid() == pid_; }

    // The identity alone, a memory read: false in a child of a fork or of a
    // clone that shares no memory; true in a child of vfork(), which may only
    // exec or _exit anyway.
    bool in_this_memory() const { return identity_ == process_identity::current(); }

  private:
    unsigned long identity_;
    pid_t pid_;
};

// A process-wide object, made with the process_static (thread-safe static
// initialisation) and destroyed at exit, by the process that made it only. A
// child of a fork that uses it gets an object of its own, made at its first
// use there: make is given the one the child inherited, to take over what the
// child may keep of it, or to ignore. The inherited copy is left as it is,
// never destroyed, so that the child neither waits on its parent's threads
// and locks nor tears down what its parent still uses. A look is a memory
// read.
//
//     static process_static<state> instance([](const state*) { return new state; });
//     return *instance;
template <typename T>
class process_static {
  public:
    using maker = T* (*)(const T* inherited);
    using destroyer = void (*)(T*);

    // Makes the object now (make is given null); destroy (by default delete)
    // ends it at exit.
    explicit process_static(
        maker make, destroyer destroy = [](T* o) { delete o; })
        : make_(make), destroy_(destroy), held_(new held{process_owner(), make(nullptr)}) {}
    ~process_static() {
        held* const h = held_.load(std::memory_order_acquire);
        if (h->owner.is_current()) {
            destroy_(h->object);
            delete h;
        }
    }
    process_static(const process_static&) = delete;
    process_static& operator=(const process_static&) = delete;

    T& operator*() const { return *get(); }
    T* operator->() const { return get(); }

  private:
    struct held {
        process_owner owner;
        T* object;
    };

    T* get() const {
        held* const h = held_.load(std::memory_order_acquire);
        return h->owner.in_this_memory() ? h->object : renew(h);
    }

    // The first use in a child: an object of its own in place of the one it
    // inherited. Of threads that race here, the first to store its object
    // wins and the others destroy theirs.
    T* renew(held* inherited) const {
        held* const fresh = new held{process_owner(), make_(inherited->object)};
        held* expected = inherited;
        if (held_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
            return fresh->object;
        }
        destroy_(fresh->object);
        delete fresh;
        return expected->object;
    }

    maker make_;
    destroyer destroy_;
    mutable std::atomic<held*> held_;
};

}  // namespace tirm
