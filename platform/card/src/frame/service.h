#pragma once

// One simulated card: its link to the host over the system's own transport in
// the card's role, its memory, and its contexts, streams and events, with one
// worker thread per card stream.
//
// Threads: the link thread opens the transport, answers the handshake and, for
// each host session, runs two receivers (single messages and framed
// transfers). Receivers decode and queue: every copy the card asks the host for
// is sent by a stream worker, so a receiver never waits on the card's own
// copies (the host may be serving a copy on its framed receiver while it waits
// for this card's framed receiver). Only memory work of an idle stream that
// involves no host memory, and the calls of modules that answer at once, run
// on the receiver itself, answer included.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "frame/events.h"
#include "memory/memory.h"
#include "modules/modules.h"
#include "modules/sys/pools.h"
#include "services/engine.h"
#include "services/p2p.h"
#include "services/shell.h"
#include "services/usrwork.h"
#include "tirm/comm/icomm.h"
#include "tirm/pkg/device/request.h"
#include "tirm/pkg/device/response.h"
#include "tirm/pkg/head.h"
#include "tirm/sim/card.h"

namespace tirm::runtime::request {
class Body;
}
namespace tirm::runtime::engine {
class IoDesc;
}

namespace tirm::sim::card_detail {

// What a package from the host asks for, as the type word of its header names
// it: the kind of package and, for the runtime, the module (and the system
// module's part). Every host sender writes the type word so.
enum class request_kind : std::uint8_t {
    none,  // no request: a stream's worker ends here
    alive,
    control,
    latency,
    log,
    memory,
    engine,
    p2p,
    usrwork,
    native,
};

request_kind kind_of(const pkg::head& hd);

// One received package on its way to a stream worker, decoded once by the
// card-side package class of its kind. Memory and engine requests have no
// class of their own: the runtime class checks their envelope and they are
// read with the schema's classes.
struct job {
    pkg::head hd{};
    request_kind kind = request_kind::none;
    // Null when the package does not decode as its kind: it is refused.
    std::unique_ptr<pkg::device::response> call;
    // The package itself, kept while the call refers into it (a latency echo,
    // a native call whose last parameter is read in place); empty for every
    // other kind.
    std::unique_ptr<void, std::function<void(void*)>> package;
    card_module* module = nullptr;  // native calls: the module that serves them
    std::uint64_t wait_target = 0;  // WAIT_EVENT: the record to wait for

    // The decoded call as the class its kind decodes with; null when it did not decode.
    template <typename Call>
    const Call* call_as() const {
        return static_cast<const Call*>(call.get());
    }
    // Memory and engine requests that decoded: the body of their runtime part.
    const ::tirm::runtime::request::Body& runtime_body() const;
};

struct stream_key {
    std::uint32_t context = 0;
    std::uint32_t stream = 0;
    bool operator<(const stream_key& o) const {
        return context != o.context ? context < o.context : stream < o.stream;
    }
};

class service;

// A card stream: its jobs run in arrival order on its own worker.
class card_stream {
  public:
    card_stream(service& owner, stream_key key);
    ~card_stream();  // stops the worker (queued jobs are dropped) and joins it
    card_stream(const card_stream&) = delete;
    card_stream& operator=(const card_stream&) = delete;

    void push(job j);
    // Runs the job on the calling thread when the stream has nothing queued or
    // running, and returns true; false when it has to be queued. For jobs that
    // never end the stream and never wait on the host.
    bool try_run_now(const job& j);
    bool finished() const { return finished_.load(); }
    bool busy() const { return busy_.load(); }
    // Returns once the worker has ended, or waits for an event, which only a
    // host's record (or the wait's time-out) ends: as far as a retired stream
    // goes by itself.
    void wait_settled();
    // Set by the job that waits for an event, for the time of its wait.
    void waits_for_event(bool waiting);
    // The first failure of queued work since the last synchronisation, which
    // the next synchronisation reports; touched only by the running job.
    void note_queued_failure(std::int32_t status);
    std::int32_t take_queued_failure();
    const stream_key key;

  private:
    void run();

    service& owner_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::condition_variable settled_;
    std::deque<job> queue_;
    bool stopping_ = false;
    bool running_job_ = false;  // a job runs, on the worker or on a receiver
    bool event_wait_ = false;   // the running job waits for an event
    std::int32_t queued_failure_ = 0;
    std::atomic<bool> busy_{false};
    std::atomic<bool> finished_{false};
    std::thread worker_;
};

class service final {
  public:
    // Starts the card with its memory and link thread; null, with the reason
    // in *why, when it cannot.
    static std::unique_ptr<service> start(const card::wiring& w, std::string* why);
    ~service();

    // The link thread: started when it does not run; stopped, after the
    // host's session it serves, when it runs. The card keeps its state.
    void start_link();
    void stop_link();

    void set_fault(const card::fault& f);
    void clear_fault();
    void release_held();
    card::state get_state() const;
    // The commands the native module of that id serves; false when no module
    // has that id.
    bool get_served_commands(std::uint32_t module, std::vector<std::int32_t>* commands) const;

    // Runs one job on its stream's worker; false when the stream ends with it.
    bool execute(card_stream& stream, const job& j);

  private:
    service(const card::wiring& w, std::unique_ptr<card_memory> memory,
            std::shared_ptr<comm::icomm> comm);

    // Link and sessions (service.cpp).
    void link();
    // Sets stopping_ and wakes the link thread's waits, so that it ends.
    void end_link_waits();
    bool handshake();
    void receive(std::int64_t mode);
    void dispatch(void* buffer, std::uint64_t size);
    bool pause(std::uint32_t ms);  // false when the card stops meanwhile
    // Keeps the answer of seq_num back until the first release after its
    // ticket (see take_fault); false when it is not to be sent: the card stops,
    // or the host's session ends, meanwhile.
    bool hold(std::uint64_t seq_num, std::uint64_t ticket);
    // Lets every held answer go: to the host, or nowhere (drop) when the host's
    // session has ended.
    void end_holds(bool drop);
    bool send_to_host(const byte_runs& block, std::int64_t mode);
    void answer(const job& j, pkg::device::request& reply);
    // The fault that hits the next answer or raw copy, if any. An answer's
    // hold_ticket is the count of releases when the fault hit it, read in the
    // same step, so that a release that comes after lets the answer go even
    // before it is held.
    std::optional<card::fault> take_fault(std::uint64_t* hold_ticket = nullptr);
    void raw_copy_done(std::uint64_t seq_num);
    // The copies the card asks the host for come back as raw copies: each is
    // expected before its request goes out and forgotten when it fails.
    void expect_own_copy(std::uint64_t seq_num);
    void forget_own_copy(std::uint64_t seq_num);
    // True when a fault of a kind that changes the card's work rather than
    // its answers (compare_equal, flip_output, short_echo) is armed with that
    // kind: the work it hits is to be changed.
    bool take_work_fault(card::fault_kind kind);

    // Streams (service.cpp).
    std::shared_ptr<card_stream> stream_for(const stream_key& key);
    // Takes the matching streams out of service; the others than `self` (the
    // stream running the call, if any) end after their queued work. True when
    // `self` was among them.
    bool retire_streams(const card_stream* self,
                        const std::function<bool(const stream_key&)>& match);
    // Takes every stream out of service after its queued work and forgets
    // every context: they belonged to the host session that ended.
    void forget_session();
    // Joins the retired streams whose workers have ended.
    void reap_streams();

    // Requests (requests.cpp). decode is false for a package the card drops.
    bool decode(job& j, const void* package, std::uint32_t size);
    void run_system(const job& j);
    bool run_control(card_stream& stream, const job& j);
    // The failure of a queued request (which has no answer), else 0.
    std::int32_t run_memory(const job& j);
    // Engine (engine.cpp), P2P (p2p.cpp), user workers (usrwork.cpp) and native
    // module calls (modules.cpp).
    void run_engine(const job& j);
    void flip_first_output_byte(const ::tirm::runtime::engine::IoDesc& io);
    void run_p2p(const job& j);
    void run_usrwork(const job& j);
    void run_native(const job& j);
    bool copy_with_host(const job& j);
    card_facts facts() const;

    const std::uint32_t card_;
    const std::array<std::uint32_t, 4> ports_;
    const std::function<bool()> lose_link_;
    const std::unique_ptr<card_memory> memory_;
    const std::shared_ptr<comm::icomm> comm_;
    events events_;
    user_workers workers_;
    // The NPU engine, shared by the engine packages and the native engine calls.
    engine_state engine_;
    // The peer-to-peer group the host set up on this card.
    p2p_group p2p_;
    // The system module's live pools, which other modules look up.
    pool_ids pools_;
    // One module per native module id.
    card_modules modules_;
    // The card's shell, with the figures it measures between commands.
    card_shell shell_;

    // Sends share the link; opening it again takes it alone.
    std::shared_mutex link_lock_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<std::uint32_t> sessions_{0};
    std::atomic<std::uint64_t> answers_{0};
    std::atomic<std::uint64_t> copies_{0};

    std::mutex session_lock_;
    std::condition_variable session_cv_;
    bool stopping_ = false;
    bool session_over_ = false;
    // Answers held and not yet released; how many releases there were; and the
    // last release that ended a host session, which drops the answers it lets
    // go. Changed under session_lock_.
    std::atomic<std::uint32_t> held_{0};
    std::atomic<std::uint64_t> releases_{0};
    std::uint64_t dropping_release_ = 0;

    mutable std::mutex streams_lock_;
    // Shared with a receiver that is handing a job to a stream: a stream
    // retired and reaped meanwhile lives until that hand-over is done.
    std::map<stream_key, std::shared_ptr<card_stream>> streams_;
    std::vector<std::shared_ptr<card_stream>> retired_;
    std::set<std::uint32_t> contexts_;

    std::mutex fault_lock_;
    std::optional<card::fault> fault_;
    std::multiset<std::uint64_t> own_copies_;  // guarded by fault_lock_

    std::thread link_;
};

}  // namespace tirm::sim::card_detail
