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

namespace detail {

// One object a process_static made, as the library keeps it for the
// destruction at exit.
struct made_record {
    process_owner owner;
    // The object of the library whose making ended before this one's.
    made_record* older = nullptr;
    // Destroys the object at exit, in the process that made it.
    void (*destroy)(made_record*) = nullptr;
};

// The objects the process_statics of one library (or program) made, newest
// first, and their destruction at exit.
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
class library_objects {
  public:
    using check = bool (*)();

    constexpr library_objects() = default;
    library_objects(const library_objects&) = delete;
    library_objects& operator=(const library_objects&) = delete;

    ~library_objects() {
        const check ready = before_destruction_.load(std::memory_order_acquire);
        if (ready != nullptr && !ready()) {
            return;
        }
        for (made_record* made = newest_.exchange(nullptr, std::memory_order_acq_rel);
             made != nullptr;) {
            made_record* const older = made->older;
            if (made->owner.is_current()) {
                made->destroy(made);
            }
            made = older;
        }
    }

    // A record to destroy at exit. Lock-free: a child forked meanwhile finds
    // the list with the record or without it, whole either way.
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
    std::atomic<made_record*> newest_{nullptr};
    std::atomic<check> before_destruction_{nullptr};
};

// This library's: hidden, so that each library (and program) has its own.
__attribute__((visibility("hidden"))) inline library_objects made_here;

}  // namespace detail

// What this library asks at exit before it destroys its process-wide objects,
// once, on the exiting thread: false leaves every one of them as it is, for
// calls that still run. Set as the library loads.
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
// The object is destroyed at exit (destroy, by default delete; never when
// destroy is null) by the library's exit handler (detail::library_objects):
// the one whose making ended last goes first, so that an object made with the
// help of another of the library is destroyed before it. A child's making
// takes no lock: it allocates, and adds an object to destroy to the library's
// list.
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

    // Made with new, by default, destroyed with delete; destroy null leaves it.
    constexpr process_static() : process_static(&make_new) {}
    constexpr explicit process_static(never_destroyed_t) : process_static(&make_new, nullptr) {}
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
            left_to_forebear(before);
        }
        if (destroy_ != nullptr) {
            made->destroy = &destroy_at_exit;
            detail::made_here.add(made);
        }
        made_.store(made, std::memory_order_release);
        end_making();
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

    // Called by the library's exit handler, in the process that made the
    // object: a later look makes a new one, which nothing destroys.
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
    // The newest object this memory holds: this process's, or a forebear's.
    mutable std::atomic<held*> made_{nullptr};
    // The identity of the process whose thread makes one now, or 0.
    mutable std::atomic<unsigned long> making_{0};
    mutable std::atomic<std::uint32_t> makings_{0};
};

}  // namespace tirm
