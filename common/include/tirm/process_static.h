#pragma once

#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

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

namespace tirm {

namespace detail {
class library_objects;
}  // namespace detail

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
// same. The first look in a child then takes a new identity, above the last
// one its memory inherited: every object a process inherited was made under an
// identity of one of its forebears, each smaller than its own. A look is a
// memory read.
class process_identity {
  public:
    // This process's identity, never 0.
    static unsigned long current() noexcept { return take(this_process(), last_taken()); }

    // The identity in `mine` (this process's, in memory a child finds zeroed),
    // taken at the first look from `last` (the last identity taken, in memory
    // a child inherits as it is). The last is raised before the identity is
    // published, so that a fork between the two steps (after_raise) leaves no
    // child a memory that holds an identity as large as the one it takes: what
    // this process made under its identity was made after the publication.
    // Every thread of a process that races at the first look raises the last;
    // the first to publish decides, and the numbers of the others are not used.
    template <typename AfterRaise = void (*)()>
    static unsigned long take(
        std::atomic<unsigned long>& mine, std::atomic<unsigned long>& last,
        AfterRaise after_raise = [] {}) noexcept {
        unsigned long seen = mine.load(std::memory_order_acquire);
        if (seen != 0) {
            return seen;
        }
        const unsigned long fresh = last.fetch_add(1, std::memory_order_acq_rel) + 1;
        after_raise();
        return mine.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel) ? fresh : seen;
    }

  private:
    friend class detail::library_objects;

    // Gives the page back as the library is unloaded, once nothing of it runs
    // any more (detail::library_objects::unload_ends).
    static void unmap() noexcept {
        std::atomic<unsigned long>* const mapped = page().exchange(nullptr);
        if (mapped != nullptr && mapped != &ordinary()) {
            ::munmap(mapped, page_size());
        }
    }

    // The identity this process took, in the page a child finds zeroed. The
    // page is mapped at the first look; of threads that race there, the first
    // to store its page wins and the others unmap theirs. Nothing waits: a
    // child forked while another thread maps finds no page, or a whole one.
    static std::atomic<unsigned long>& this_process() noexcept {
        std::atomic<unsigned long>* mapped = page().load(std::memory_order_acquire);
        if (mapped != nullptr) {
            return *mapped;
        }
        std::atomic<unsigned long>* const made = map_wiped_on_fork();
        if (page().compare_exchange_strong(mapped, made, std::memory_order_acq_rel)) {
            return *made;
        }
        if (made != &ordinary()) {
            ::munmap(made, page_size());
        }
        return *mapped;
    }

    static std::atomic<std::atomic<unsigned long>*>& page() noexcept {
        static std::atomic<std::atomic<unsigned long>*> mapped{nullptr};
        return mapped;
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
// while the process exits (a card that stops late, memory unmapped late). It
// goes when its library is unloaded, as everything the library made does.
struct left_at_exit_t {};
inline constexpr left_at_exit_t left_at_exit{};

namespace detail {

// One object a process_static made, as the library keeps it for its
// destruction.
struct made_record {
    process_owner owner;
    // The object of the library whose making ended before this one's.
    made_record* older = nullptr;
    // Destroys the object, in the process that made it.
    void (*destroy)(made_record*) = nullptr;
    // False for an object left at exit, destroyed only at its library's unload.
    bool at_exit = true;
};

// Nothing of this process refers to an object a forebear made any more, and
// nothing may free it: the leak checker is told it is kept on purpose, with
// what it holds.
inline void left_to_forebear(const made_record* inherited) {
#ifdef TIRM_PROCESS_STATIC_LEAK_CHECKED
    __lsan_ignore_object(inherited);
#else
    static_cast<void>(inherited);
#endif
}

// The objects the process_statics of one library (or program) made, newest
// first, and their destruction at exit or at the library's unload.
//
// The library has one exit handler, registered as it loads (this object's
// destructor): a making registers nothing, so that no making takes the lock
// of the exit handlers, which a child inherits held when another thread of
// its parent was registering one at the fork. A child inherits the handler
// with the list, and adds what it makes. At exit the handler destroys what
// this process made, newest first, after everything the program registered
// later and before the libraries that this one links, which were loaded
// before it. The library's own namespace-scope objects with destructors may go
// before it; a process-wide object's destructor uses none of them.
//
// The handler runs at the library's unload too: dlclose of its last reference
// runs the library's .fini_array, whose last entry (crtbegin's
// __do_global_dtors_aux) runs the exit handlers the library registered
// (__cxa_finalize). An entry before it, which every shared library of the
// system compiles in (common/src/library_unload.cpp), marks the library as
// unloading first (unload_begins), unless the thread runs exit(): the
// handlers of a library loaded with the program run at exit from that same
// last entry, and those of a library loaded later before any .fini_array.
// Nothing runs in a library being unloaded any more: the handler then asks
// nothing first and destroys everything this process made, those left at exit
// after the others, as they outlive them at exit, so that the library's files,
// threads and memory go with it. A reload starts from nothing: its objects
// are made anew.
class library_objects {
  public:
    using check = bool (*)();

    constexpr library_objects() = default;
    library_objects(const library_objects&) = delete;
    library_objects& operator=(const library_objects&) = delete;

    ~library_objects() {
        const bool unloading = unloading_.load(std::memory_order_acquire);
        const check ready = before_destruction_.load(std::memory_order_acquire);
        if (!unloading && ready != nullptr && !ready()) {
            return;
        }
        made_record* const left = destroy_made_here(
            newest_.exchange(nullptr, std::memory_order_acq_rel), /*left_at_exit=*/false);
        if (unloading) {
            // What remains is a forebear's, which the unloaded library no
            // longer holds.
            for (made_record* made = destroy_made_here(left, /*left_at_exit=*/true);
                 made != nullptr; made = made->older) {
                left_to_forebear(made);
            }
        }
        unloaded_.store(unloading, std::memory_order_release);
    }

    // The library is being unloaded: its exit handler comes next.
    void unload_begins() noexcept { unloading_.store(true, std::memory_order_release); }

    // After every exit handler of the library: at its unload, gives back what
    // the process-wide objects needed to the end, the page of the process's
    // identity.
    void unload_ends() noexcept {
        if (unloaded_.load(std::memory_order_acquire)) {
            process_identity::unmap();
        }
    }

    // A record to destroy. Lock-free: a child forked meanwhile finds the list
    // with the record or without it, whole either way.
    void add(made_record* made) noexcept {
        made->older = newest_.load(std::memory_order_relaxed);
        while (!newest_.compare_exchange_weak(made->older, made, std::memory_order_release,
                                              std::memory_order_relaxed)) {
        }
    }

    void check_before_destruction(check ready) noexcept {
        before_destruction_.store(ready, std::memory_order_release);
    }

  private:
    // Destroys, newest first, the objects of the list `newest` that this
    // process made, those left at exit too or not; gives back the others,
    // newest first.
    static made_record* destroy_made_here(made_record* newest, bool left_at_exit) {
        made_record* kept = nullptr;
        made_record** last_kept = &kept;
        for (made_record* made = newest; made != nullptr;) {
            made_record* const older = made->older;
            if (made->owner.is_current() && (made->at_exit || left_at_exit)) {
                made->destroy(made);
            } else {
                *last_kept = made;
                last_kept = &made->older;
            }
            made = older;
        }
        *last_kept = nullptr;
        return kept;
    }

    std::atomic<made_record*> newest_{nullptr};
    std::atomic<check> before_destruction_{nullptr};
    std::atomic<bool> unloading_{false};
    // The handler ran at the library's unload.
    std::atomic<bool> unloaded_{false};
};

// This library's: hidden, so that each library (and program) has its own.
__attribute__((visibility("hidden"))) inline library_objects made_here;

}  // namespace detail

// What this library asks at exit before it destroys its process-wide objects,
// once, on the exiting thread: false leaves every one of them as it is, for
// calls that still run. Set as the library loads; not asked at its unload.
inline void check_before_exit_destruction(bool (*ready)()) noexcept {
    detail::made_here.check_before_destruction(ready);
}

// A process-wide object made on first use and destroyed at exit, by the
// process that made it only.
//
// A function-local static with a dynamic initialiser is made under a guard
// that a fork can leave taken for ever: a child forked while another thread
// makes the object inherits the guard, and no thread of the child releases
// it. A process_static has no guard: it is constant-initialised (nothing runs
// to make the process_static itself), and its object is made at the first
// look, under a mark that names the process making it. Another thread of that
// process waits for the making to end; a child finds its parent's mark, whose
// maker it does not have, and makes an object of its own at once. A child
// that finds an object its parent made also makes one of its own, at its
// first use: make is given the one it inherited, to take over what the child
// may keep of it, or to ignore. The mark and the object are two words: the
// object a process holds stays readable while the process makes its own, so
// that what a child is given is always the newest whole object in its memory,
// whenever it was forked. The inherited object is left as it was, never
// destroyed, so that the child neither waits on its parent's threads and
// locks nor tears down what its parent still uses. A look at a made object is
// two memory reads.
//
// The object is destroyed at exit (destroy, by default delete), or, made with
// left_at_exit, only when its library is unloaded, by the library's exit
// handler (detail::library_objects): the one whose making ended last goes
// first, so that an object made with the help of another of the library is
// destroyed before it.
//
// A making takes no lock of the SDK and registers no exit handler: it
// allocates, and adds its object to the library's list, lock-free. The
// allocation takes the allocator's lock. A child of fork() finds it free
// (glibc's fork takes the allocator's locks before it forks and resets them in
// the child), and so does a child of a process with one thread, however it was
// made. A child that _Fork or a raw clone made of a process with threads may
// find it held by a thread the child does not have, and its making then waits
// for ever: such a child may only exec or _exit (POSIX leaves it the
// async-signal-safe calls alone).
//
//     static process_static<state> instance;  // new state, deleted at exit
//     return *instance;
//
// Only with static storage duration.
template <typename T>
class process_static {
  public:
    using maker = T* (*)(const T* inherited);
    using destroyer = void (*)(T*);

    // Made with new, by default, destroyed with delete (destroy is never null).
    constexpr process_static() : process_static(&make_new) {}
    constexpr explicit process_static(left_at_exit_t) : process_static(&make_new, left_at_exit) {}
    constexpr process_static(maker make, left_at_exit_t)
        : make_(make), destroy_(&delete_object), at_exit_(false) {}
    constexpr explicit process_static(maker make, destroyer destroy = &delete_object)
        : make_(make), destroy_(destroy) {}
    process_static(const process_static&) = delete;
    process_static& operator=(const process_static&) = delete;

    T& operator*() const { return *get(); }
    T* operator->() const { return get(); }

    // The object, when this process made it; null when it made none (yet):
    // makes nothing.
    T* made_in_this_process() const {
        held* const made = made_.load(std::memory_order_acquire);
        return made != nullptr && made->owner.in_this_memory() ? made->object : nullptr;
    }

    // The maker of an object that a child keeps for its own (the logger, the
    // settings): the one it inherited, which the object's fork handlers leave
    // whole and unlocked, or a new one where its parent had none.
    static T* keep_inherited(const T* inherited) {
        return inherited != nullptr ? const_cast<T*>(inherited) : new T;
    }

  private:
    struct held : detail::made_record {
        T* object = nullptr;
        const process_static* of = nullptr;
    };

    static T* make_new(const T*) { return new T; }
    static void delete_object(T* object) { delete object; }

    T* get() const {
        T* const made = made_in_this_process();
        return made != nullptr ? made : make_here();
    }

    // The first look of this process: makes its object, or waits for another
    // thread of it that is making one.
    T* make_here() const {
        const unsigned long mine = process_identity::current();
        unsigned long making = making_.load(std::memory_order_acquire);
        for (;;) {
            if (making == mine) {
                wait_for_making(mine);
                making = making_.load(std::memory_order_acquire);
                continue;
            }
            // Nobody making, or a forebear whose making the fork cut short:
            // this thread makes this process's own, unless another thread of
            // it ended a making since the first look.
            if (making_.compare_exchange_weak(making, mine, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
                if (T* const made = made_in_this_process()) {
                    end_making();
                    return made;
                }
                return make_own();
            }
        }
    }

    T* make_own() const {
        held* const before = made_.load(std::memory_order_acquire);
        held* made = nullptr;
        try {
            made = new held;
            made->object = make_(before != nullptr ? before->object : nullptr);
        } catch (...) {
            delete made;
            end_making();
            throw;
        }
        made->of = this;
        if (before != nullptr) {
            detail::left_to_forebear(before);
        }
        made->destroy = &destroy_at_exit;
        made->at_exit = at_exit_;
        detail::made_here.add(made);
        made_.store(made, std::memory_order_release);
        end_making();
        return made->object;
    }

    void end_making() const {
        making_.store(0, std::memory_order_release);
        makings_.fetch_add(1, std::memory_order_release);
        ::syscall(SYS_futex, futex_word(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

    // Returns once a making of this process may have ended: the count of
    // makings ended is read before the mark, so that an end between the two
    // reads is not waited for.
    void wait_for_making(unsigned long mine) const {
        const std::uint32_t ended = makings_.load(std::memory_order_acquire);
        if (making_.load(std::memory_order_acquire) == mine) {
            ::syscall(SYS_futex, futex_word(), FUTEX_WAIT_PRIVATE, ended, nullptr, nullptr, 0);
        }
    }

    std::uint32_t* futex_word() const {
        static_assert(sizeof(makings_) == sizeof(std::uint32_t) &&
                      std::atomic<std::uint32_t>::is_always_lock_free);
        return reinterpret_cast<std::uint32_t*>(&makings_);
    }

    // Called by the library's exit handler, at exit or at the library's
    // unload, in the process that made the object: a later look makes a new
    // one, which nothing destroys.
    static void destroy_at_exit(detail::made_record* record) {
        held* made = static_cast<held*>(record);
        if (!made->of->made_.compare_exchange_strong(made, nullptr, std::memory_order_acq_rel)) {
            return;
        }
        made->of->destroy_(made->object);
        delete made;
    }

    maker make_;
    destroyer destroy_;
    bool at_exit_ = true;
    // The newest object this memory holds: this process's, or a forebear's.
    mutable std::atomic<held*> made_{nullptr};
    // The identity of the process whose thread makes one now, or 0.
    mutable std::atomic<unsigned long> making_{0};
    mutable std::atomic<std::uint32_t> makings_{0};
};

}  // namespace tirm
