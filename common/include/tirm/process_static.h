#pragma once

#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cxxabi.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TIRM_PROCESS_STATIC_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TIRM_PROCESS_STATIC_LEAK_CHECKED 1
#endif
#endif
#ifdef TIRM_PROCESS_STATIC_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

// The handle of the library (or program) that holds the code, with which a
// destruction at exit is registered, so that a library unloaded early runs
// its own.
extern "C" void* __dso_handle __attribute__((visibility("hidden")));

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
    // The identity this process took, in the page a child finds zeroed. The
    // page is mapped at the first look; of threads that race there, the first
    // to store its page wins and the others unmap theirs. Nothing waits: a
    // child forked while another thread maps finds no page, or a whole one.
    static std::atomic<unsigned long>& this_process() noexcept {
        static std::atomic<std::atomic<unsigned long>*> page{nullptr};
        std::atomic<unsigned long>* mapped = page.load(std::memory_order_acquire);
        if (mapped != nullptr) {
            return *mapped;
        }
        std::atomic<unsigned long>* const made = map_wiped_on_fork();
        if (page.compare_exchange_strong(mapped, made, std::memory_order_acq_rel)) {
            return *made;
        }
        if (made != &ordinary()) {
            ::munmap(made, page_size());
        }
        return *mapped;
    }

    // The last identity taken, in memory a child inherits as it is.
    static std::atomic<unsigned long>& last_taken() noexcept {
        static std::atomic<unsigned long> identity{0};
        return identity;
    }

    // Where the identity lives without a page wiped at a fork.
    static std::atomic<unsigned long>& ordinary() noexcept {
        static std::atomic<unsigned long> identity{0};
        return identity;
    }

    static std::size_t page_size() noexcept {
        return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    }

    static std::atomic<unsigned long>* map_wiped_on_fork() noexcept {
        void* const memory = ::mmap(nullptr, page_size(), PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED && ::madvise(memory, page_size(), MADV_WIPEONFORK) == 0) {
            return new (memory) std::atomic<unsigned long>(0);
        }
        if (memory != MAP_FAILED) {
            ::munmap(memory, page_size());
        }
        // Without such a page (a kernel without the advice) the identity lives
        // in ordinary memory, which a fork handler clears: in the children of
        // fork() at least.
        ::pthread_atfork(nullptr, nullptr, [] { ordinary().store(0); });
        return &ordinary();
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

// The mark of a process_static left as it is at exit, for what still uses it
// while the process exits (a card that stops late, memory unmapped late).
struct never_destroyed_t {};
inline constexpr never_destroyed_t never_destroyed{};

// A process-wide object made on first use and destroyed at exit, by the
// process that made it only.
//
// A function-local static with a dynamic initialiser is made under a guard
// that a fork can leave taken for ever: a child forked while another thread
// makes the object inherits the guard, and no thread of the child releases
// it. A process_static has no guard: it is constant-initialised (nothing runs
// to make the process_static itself), and its object is made at the first
// look, under a mark in the object's state that names the process making it.
// Another thread of that process waits for the making to end; a child finds
// its parent's mark, whose maker it does not have, and makes an object of its
// own at once. A child that finds an object its parent made also makes one of
// its own, at its first use: make is given the one it inherited, to take over
// what the child may keep of it, or to ignore. The inherited object is left
// as it was, never destroyed, so that the child neither waits on its parent's
// threads and locks nor tears down what its parent still uses. A look at a
// made object is two memory reads.
//
// The object is destroyed at exit (destroy, by default delete; never when
// destroy is null) in the order function-local statics are: the one whose
// making ended last goes first, so that an object made with the help of
// another is destroyed before it.
//
//     static process_static<state> instance;  // new state, deleted at exit
//     return *instance;
//
// Only with static storage duration: the destruction at exit names it.
template <typename T>
class process_static {
  public:
    using maker = T* (*)(const T* inherited);
    using destroyer = void (*)(T*);

    // Made with new, by default, destroyed with delete; destroy null leaves it.
    constexpr process_static() : process_static(&make_new) {}
    constexpr explicit process_static(never_destroyed_t) : process_static(&make_new, nullptr) {}
    constexpr explicit process_static(maker make, destroyer destroy = &delete_object)
        : make_(make), destroy_(destroy) {}
    process_static(const process_static&) = delete;
    process_static& operator=(const process_static&) = delete;

    T& operator*() const { return *get(); }
    T* operator->() const { return get(); }

    // The maker of an object that a child keeps for its own (the logger, the
    // settings): the one it inherited, which the object's fork handlers leave
    // whole and unlocked, or a new one where its parent had none or was still
    // making it at the fork.
    static T* keep_inherited(const T* inherited) {
        return inherited != nullptr ? const_cast<T*>(inherited) : new T;
    }

  private:
    struct held {
        process_owner owner;
        T* object;
    };

    // The state: 0 before the first making, an odd mark while a process makes
    // the object (its identity, shifted), or the held object.
    static bool is_mark(std::uintptr_t state) { return (state & 1) != 0; }
    static std::uintptr_t mark_of(unsigned long identity) {
        return (static_cast<std::uintptr_t>(identity) << 1) | 1;
    }
    static held* held_in(std::uintptr_t state) { return reinterpret_cast<held*>(state); }

    static T* make_new(const T*) { return new T; }
    static void delete_object(T* object) { delete object; }

    T* get() const {
        const std::uintptr_t state = state_.load(std::memory_order_acquire);
        if (state != 0 && !is_mark(state) && held_in(state)->owner.in_this_memory()) {
            return held_in(state)->object;
        }
        return make_here(state);
    }

    // The first look of this process: makes its object, or waits for another
    // thread of it that is making one.
    T* make_here(std::uintptr_t state) const {
        const std::uintptr_t mine = mark_of(process_identity::current());
        for (;;) {
            if (state == mine) {
                wait_for_making();
                state = state_.load(std::memory_order_acquire);
                continue;
            }
            if (state != 0 && !is_mark(state) && held_in(state)->owner.in_this_memory()) {
                return held_in(state)->object;
            }
            // Nothing made yet, an object of a forebear, or the mark of a
            // forebear whose making the fork cut short: this thread makes
            // this process's own.
            if (state_.compare_exchange_weak(state, mine, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
                return make_own(state);
            }
        }
    }

    T* make_own(std::uintptr_t before) const {
        const T* const inherited =
            before != 0 && !is_mark(before) ? held_in(before)->object : nullptr;
        held* made = nullptr;
        try {
            made = new held{process_owner(), make_(inherited)};
        } catch (...) {
            end_making(before);
            throw;
        }
        if (before != 0 && !is_mark(before)) {
            left_to_forebear(held_in(before));
        }
        // A fork between the registration and the flag makes the child
        // register again; the destruction is idempotent.
        if (destroy_ != nullptr && !registered_.load(std::memory_order_acquire)) {
            abi::__cxa_atexit(&destroy_at_exit, const_cast<process_static*>(this), &__dso_handle);
            registered_.store(true, std::memory_order_release);
        }
        end_making(reinterpret_cast<std::uintptr_t>(made));
        return made->object;
    }

    // Nothing of this process refers to the inherited object any more, and
    // nothing may free it: the leak checker is told it is kept on purpose,
    // with what it holds.
    static void left_to_forebear(const held* inherited) {
#ifdef TIRM_PROCESS_STATIC_LEAK_CHECKED
        __lsan_ignore_object(inherited);
#else
        static_cast<void>(inherited);
#endif
    }

    void end_making(std::uintptr_t state) const {
        state_.store(state, std::memory_order_release);
        makings_.fetch_add(1, std::memory_order_release);
        ::syscall(SYS_futex, futex_word(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

    // Returns once a making of this process may have ended: the count of
    // makings ended is read before the state, so that an end between the two
    // reads is not waited for.
    void wait_for_making() const {
        const std::uint32_t ended = makings_.load(std::memory_order_acquire);
        if (state_.load(std::memory_order_acquire) == mark_of(process_identity::current())) {
            ::syscall(SYS_futex, futex_word(), FUTEX_WAIT_PRIVATE, ended, nullptr, nullptr, 0);
        }
    }

    std::uint32_t* futex_word() const {
        static_assert(sizeof(makings_) == sizeof(std::uint32_t) &&
                      std::atomic<std::uint32_t>::is_always_lock_free);
        return reinterpret_cast<std::uint32_t*>(&makings_);
    }

    static void destroy_at_exit(void* self) {
        const auto* const instance = static_cast<const process_static*>(self);
        std::uintptr_t state = instance->state_.load(std::memory_order_acquire);
        if (state == 0 || is_mark(state) || !held_in(state)->owner.is_current() ||
            !instance->state_.compare_exchange_strong(state, 0, std::memory_order_acq_rel)) {
            return;
        }
        instance->destroy_(held_in(state)->object);
        delete held_in(state);
    }

    maker make_;
    destroyer destroy_;
    mutable std::atomic<std::uintptr_t> state_{0};
    mutable std::atomic<std::uint32_t> makings_{0};
    mutable std::atomic<bool> registered_{false};
};

}  // namespace tirm
