// The card's link to the host, its receivers, its stream workers and the way
// answers leave the card (faults included).

#include "frame/service.h"

#include <pthread.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tirm/log.h"
#include "tirm/os/process.h"
#include "tirm/pkg/device/system.h"
#include "tirm/response.pb.h"
#include "tirm/runtime/memory/request.pb.h"
#include "tirm/runtime/request.pb.h"
#include "tirm/sim/fabric.h"

namespace tirm::sim::card_detail {
namespace {

constexpr const char* k_tag = "card";
constexpr std::uint32_t k_default_memory_mb = 256;
// Card memory ends where the next card's begins.
constexpr std::uint64_t k_max_memory_mb = fabric::k_card_memory_span >> 20;
constexpr std::uint32_t k_retry_ms = 50;
constexpr std::int32_t k_poll_ms = 50;
constexpr std::int32_t k_send_timeout_ms = 5000;
constexpr std::uint64_t k_message_limit = 1024;
// More card streams than this are refused; each has a thread.
constexpr std::size_t k_max_streams = 1024;

// The transport's control message, as far as the handshake needs it.
#pragma pack(push, 1)
struct link_message {
    std::uint8_t type = 0;
    std::uint32_t seq = 0;
    std::uint32_t size = 0;
    std::uint8_t reserved[8] = {};
};
#pragma pack(pop)
static_assert(sizeof(link_message) == 17);
enum : std::uint8_t { k_sync = 0, k_sync_ack = 1, k_done = 2 };

void name_thread(std::thread& t, const std::string& name) {
    // Linux keeps at most 15 characters of a thread name.
    pthread_setname_np(t.native_handle(), name.substr(0, 15).c_str());
}

std::uint64_t memory_size_from_environment() {
    const char* text = std::getenv("TIRM_SIM_CMM_MB");
    if (!text || !*text) {
        return std::uint64_t{k_default_memory_mb} << 20;
    }
    char* end = nullptr;
    const unsigned long long mb = std::strtoull(text, &end, 10);
    if (*end != '\0' || mb == 0 || mb > k_max_memory_mb) {
        TIRM_LOG_WARN(k_tag, "TIRM_SIM_CMM_MB \"{}\" is not a size from 1 to {}, using {}", text,
                      k_max_memory_mb, k_default_memory_mb);
        return std::uint64_t{k_default_memory_mb} << 20;
    }
    return static_cast<std::uint64_t>(mb) << 20;
}

}  // namespace

// ---------------------------------------------------------------- streams

card_stream::card_stream(service& owner, stream_key k) : key(k), owner_(owner) {
    worker_ = std::thread(&card_stream::run, this);
    name_thread(worker_, "stream" + std::to_string(k.context) + ":" + std::to_string(k.stream));
}

card_stream::~card_stream() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    ready_.notify_all();
    worker_.join();
}

void card_stream::push(job j) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(j));
    }
    ready_.notify_one();
}

bool card_stream::try_run_now(const job& j) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_ || running_job_ || !queue_.empty()) {
            return false;
        }
        running_job_ = true;
    }
    busy_ = true;
    owner_.execute(*this, j);
    busy_ = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        running_job_ = false;
    }
    ready_.notify_one();
    return true;
}

void card_stream::wait_settled() {
    std::unique_lock<std::mutex> guard(lock_);
    settled_.wait(guard, [this] { return finished_.load() || event_wait_; });
}

void card_stream::waits_for_event(bool waiting) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        event_wait_ = waiting;
    }
    settled_.notify_all();
}

void card_stream::note_queued_failure(std::int32_t status) {
    if (queued_failure_ == 0) {
        queued_failure_ = status;
    }
}

std::int32_t card_stream::take_queued_failure() {
    const std::int32_t status = queued_failure_;
    queued_failure_ = 0;
    return status;
}

void card_stream::run() {
    for (;;) {
        job j;
        {
            std::unique_lock<std::mutex> guard(lock_);
            ready_.wait(guard, [this] { return stopping_ || (!queue_.empty() && !running_job_); });
            if (stopping_) {
                break;
            }
            j = std::move(queue_.front());
            queue_.pop_front();
            running_job_ = true;
        }
        if (j.kind == request_kind::none) {
            break;
        }
        busy_ = true;
        const bool goes_on = owner_.execute(*this, j);
        busy_ = false;
        if (!goes_on) {
            break;
        }
        std::lock_guard<std::mutex> guard(lock_);
        running_job_ = false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (!queue_.empty()) {
        TIRM_LOG_WARN(k_tag, "stream {}:{} ends with {} packages not run", key.context, key.stream,
                      queue_.size());
        queue_.clear();
    }
    finished_ = true;
    settled_.notify_all();
}

// ---------------------------------------------------------------- service

std::unique_ptr<service> service::start(const card::wiring& w, std::string* why) {
    const std::uint64_t memory_size = memory_size_from_environment();
    auto memory = card_memory::create(w.id, memory_size);
    if (!memory) {
        *why = fmt::format("its {:#x} bytes of memory cannot be set up", memory_size);
        return nullptr;
    }
    auto comm = tirm_create_comm_instance(comm::COMM_TYPE_PCIE);
    if (!comm) {
        TIRM_LOG_ERROR(k_tag, "card {} has no transport", w.id);
        *why = "it has no transport";
        return nullptr;
    }
    std::unique_ptr<service> s(new service(w, std::move(memory), std::move(comm)));
    s->start_link();
    TIRM_LOG_INFO(k_tag, "card {} started with {:#x} bytes of memory", w.id, s->memory_->size());
    return s;
}

service::service(const card::wiring& w, std::unique_ptr<card_memory> memory,
                 std::shared_ptr<comm::icomm> comm)
    : card_(w.id),
      ports_(w.ports),
      lose_link_(w.lose_link),
      memory_(std::move(memory)),
      comm_(std::move(comm)),
      workers_(card_),
      engine_(*memory_),
      p2p_(card_, *memory_),
      modules_({card_, *memory_, engine_, pools_}) {
    // A raw copy from the host moves bytes only inside one live allocation, as
    // every other use of the card's memory does.
    comm_->check_copy_ranges([memory = memory_.get()](std::uint64_t address, std::uint32_t size) {
        return memory->range(address, size) != nullptr;
    });
}

service::~service() {
    end_link_waits();
    events_.stop();
    if (link_.joinable()) {
        link_.join();
    }
    // The workers can no longer send; whatever they wait for ends on stop.
    std::map<stream_key, std::shared_ptr<card_stream>> streams;
    std::vector<std::shared_ptr<card_stream>> retired;
    {
        std::lock_guard<std::mutex> guard(streams_lock_);
        streams.swap(streams_);
        retired.swap(retired_);
    }
    streams.clear();
    retired.clear();
    TIRM_LOG_INFO(k_tag, "card {} stopped", card_);
}

void service::start_link() {
    if (link_.joinable()) {
        return;
    }
    link_ = std::thread(&service::link, this);
    name_thread(link_, "card" + std::to_string(card_) + "-link");
}

void service::stop_link() {
    if (!link_.joinable()) {
        return;
    }
    end_link_waits();
    // The handshake reads port 0 a poll at a time; closing the card's end ends
    // the read at once. No host is left to hang up on: the driver is closed,
    // and the next link opens the end again.
    fabric::port_close(fabric::side::card, ports_[0]);
    link_.join();
    // No host is left, and nothing dispatches until the next one: the streams
    // its sessions left end after their queued work, and are joined now, so
    // that no worker that has ended is left unjoined (a child forked later
    // counts one as its own leak under the thread sanitizer). A stream that
    // waits for an event, which only a host records, is joined once it ends,
    // as a dispatch reaps it.
    std::vector<std::shared_ptr<card_stream>> retired;
    {
        std::lock_guard<std::mutex> guard(streams_lock_);
        retired = retired_;
    }
    for (const std::shared_ptr<card_stream>& stream : retired) {
        stream->wait_settled();
    }
    reap_streams();
    std::lock_guard<std::mutex> guard(session_lock_);
    stopping_ = false;
}

void service::end_link_waits() {
    {
        std::lock_guard<std::mutex> guard(session_lock_);
        stopping_ = true;
    }
    session_cv_.notify_all();
}

bool service::pause(std::uint32_t ms) {
    std::unique_lock<std::mutex> guard(session_lock_);
    return !session_cv_.wait_for(guard, std::chrono::milliseconds(ms),
                                 [this] { return stopping_; });
}

bool service::hold(std::uint64_t seq_num, std::uint64_t ticket) {
    TIRM_LOG_INFO(k_tag, "card {}: answer of seq {} held", card_, seq_num);
    std::unique_lock<std::mutex> guard(session_lock_);
    // A release that came since the hold hit has let this answer go already.
    if (releases_ == ticket) {
        ++held_;
        session_cv_.wait(guard, [&] { return stopping_ || releases_ != ticket; });
    }
    if (dropping_release_ > ticket) {
        TIRM_LOG_INFO(k_tag, "card {}: held answer of seq {} dropped: its host has gone", card_,
                      seq_num);
        return false;
    }
    return !stopping_;
}

void service::end_holds(bool drop) {
    {
        std::lock_guard<std::mutex> guard(session_lock_);
        held_ = 0;
        ++releases_;
        if (drop) {
            dropping_release_ = releases_;
        }
    }
    session_cv_.notify_all();
}

void service::release_held() {
    end_holds(false);
}

void service::link() {
    comm::open_attr attr;
    attr.handshake = 0;  // the card answers the handshake itself, so that a stop ends the wait
    attr.target = 0;
    for (int i = 0; i < 4; ++i) {
        attr.ports[i] = ports_[i];
    }
    while (pause(0)) {
        bool opened;
        {
            std::unique_lock<std::shared_mutex> alone(link_lock_);
            opened = comm_->open(attr);
        }
        if (!opened) {
            pause(k_retry_ms);
            continue;
        }
        waiting_ = true;
        const bool shaken = handshake();
        waiting_ = false;
        if (!shaken) {
            comm_->close();
            pause(k_retry_ms);
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(session_lock_);
            session_over_ = false;
        }
        ++sessions_;
        connected_ = true;
        std::thread messages(&service::receive, this, comm::SEND_MODE_MESSAGE);
        std::thread framed(&service::receive, this, comm::SEND_MODE_FRAMED);
        name_thread(messages, "card" + std::to_string(card_) + "-msg");
        name_thread(framed, "card" + std::to_string(card_) + "-framed");
        {
            std::unique_lock<std::mutex> guard(session_lock_);
            session_cv_.wait(guard, [this] { return stopping_ || session_over_; });
        }
        connected_ = false;
        // Closing wakes the receiver that still waits, and every send in flight;
        // the answers held for the host that left are dropped.
        comm_->close();
        end_holds(true);
        messages.join();
        framed.join();
        // A host that comes back starts anew: none of the ended session's
        // contexts and streams carry over to it.
        forget_session();
        TIRM_LOG_INFO(k_tag, "card {}: host session {} ended", card_, sessions_.load());
    }
}

// The card's half of the handshake on given port 0 (host to card) and given
// port 1 (card to host): answer each new SYNC with ACK seq + 1, take DONE
// seq + 2 for the last acknowledged SYNC. A SYNC repeated because the ACK came
// late is not answered again.
bool service::handshake() {
    bool acked = false;
    std::uint32_t seq = 0;
    while (pause(0)) {
        link_message msg;
        const std::int64_t n =
            fabric::port_read(fabric::side::card, ports_[0], &msg, sizeof(msg), k_poll_ms);
        if (n == 0) {
            continue;
        }
        if (n == fabric::k_port_hung_up) {
            // The host that left hung up on the card: opening the card's ends
            // again clears that without hanging up on a host that came back.
            for (std::uint32_t port : ports_) {
                fabric::port_open(fabric::side::card, port);
            }
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n != static_cast<std::int64_t>(sizeof(msg))) {
            continue;
        }
        if (msg.type == k_sync) {
            if (acked && msg.seq == seq) {
                continue;
            }
            seq = msg.seq;
            link_message ack;
            ack.type = k_sync_ack;
            ack.seq = seq + 1;
            acked = fabric::port_write(fabric::side::card, ports_[1], &ack, sizeof(ack)) >= 0;
        } else if (msg.type == k_done && acked) {
            if (msg.seq == seq + 2) {
                TIRM_LOG_INFO(k_tag, "card {}: handshake done, seq {}", card_, seq + 2);
                return true;
            }
            TIRM_LOG_ERROR(k_tag, "card {}: handshake done seq {} is not {}", card_,
                           static_cast<std::uint32_t>(msg.seq), seq + 2);
            acked = false;
        }
    }
    return false;
}

void service::receive(std::int64_t mode) {
    for (;;) {
        void* buffer = nullptr;
        const std::uint64_t n = comm_->recv(&buffer, mode, -1);
        if (n > 0 && buffer) {
            dispatch(buffer, n);
            continue;
        }
        if (comm_->is_closed() || !pause(0)) {
            break;
        }
    }
    {
        std::lock_guard<std::mutex> guard(session_lock_);
        session_over_ = true;
    }
    session_cv_.notify_all();
}

void service::dispatch(void* buffer, std::uint64_t size) {
    std::unique_ptr<void, std::function<void(void*)>> owned(
        buffer, [this](void* b) { comm_->free_buffer(b); });
    if (size <= pkg::k_head_size || size - pkg::k_head_size > INT_MAX) {
        TIRM_LOG_ERROR(k_tag, "card {}: package of {} bytes dropped", card_, size);
        return;
    }
    job j;
    std::memcpy(&j.hd, buffer, sizeof(j.hd));
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (j.hd.type == pkg::PKG_TYPE_MEMCPY) {
        // The transport has already moved the data; such a copy has no answer.
        TIRM_LOG_DEBUG(k_tag, "card {}: raw copy seq {} done", card_,
                       static_cast<std::uint64_t>(j.hd.seq_num));
        raw_copy_done(j.hd.seq_num);
        return;
    }
    if (j.hd.type == pkg::PKG_TYPE_MEMCPY_REQUEST) {
        TIRM_LOG_ERROR(k_tag, "card {}: copy request from the host dropped", card_);
        return;
    }
    j.kind = kind_of(j.hd);
    if (!decode(j, bytes, static_cast<std::uint32_t>(size))) {
        return;
    }
    // Latency echoes and native calls are decoded in place: they refer into the package.
    if (j.kind == request_kind::latency || j.kind == request_kind::native) {
        j.package = std::move(owned);
    }
    // Records and waits are taken in the order the host sent them, before any
    // stream runs them, so a wait knows which record it stands for.
    const auto* control =
        j.kind == request_kind::control ? j.call_as<pkg::device::control_response>() : nullptr;
    if (control != nullptr) {
        if (control->get_cmd() == ::tirm::runtime::system::RECORD_EVENT &&
            !events_.record_arrived(control->get_event())) {
            TIRM_LOG_ERROR(k_tag, "card {}: record of unknown event {}", card_,
                           control->get_event());
        } else if (control->get_cmd() == ::tirm::runtime::system::WAIT_EVENT) {
            j.wait_target = events_.wait_target(control->get_event());
        }
    }
    reap_streams();
    const std::shared_ptr<card_stream> stream = stream_for(stream_key{j.hd.context, j.hd.stream});
    if (!stream) {
        TIRM_LOG_ERROR(k_tag, "card {}: no stream {}:{} for seq {}", card_,
                       static_cast<std::uint32_t>(j.hd.context),
                       static_cast<std::uint32_t>(j.hd.stream),
                       static_cast<std::uint64_t>(j.hd.seq_num));
        return;
    }
    // Memory work other than copies with the host, and the calls of modules
    // that answer at once, run at once on this receiver when their stream is
    // idle: they neither wait on the host nor end the stream.
    bool at_once = j.kind == request_kind::native && j.call && j.module->answers_at_once();
    if (j.kind == request_kind::memory && j.call) {
        const auto api = j.runtime_body().memory_payload().head().api();
        at_once = api != ::tirm::runtime::memory::MEM_COPY_H2D &&
                  api != ::tirm::runtime::memory::MEM_COPY_D2H;
    }
    if (at_once && stream->try_run_now(j)) {
        return;
    }
    stream->push(std::move(j));
}

// A package for a stream the card was not told about (the default stream of a
// context, or one made before this card started) opens that stream.
std::shared_ptr<card_stream> service::stream_for(const stream_key& key) {
    std::lock_guard<std::mutex> guard(streams_lock_);
    auto it = streams_.find(key);
    if (it != streams_.end()) {
        return it->second;
    }
    if (streams_.size() >= k_max_streams) {
        return nullptr;
    }
    auto stream = std::make_shared<card_stream>(*this, key);
    streams_.emplace(key, stream);
    return stream;
}

bool service::retire_streams(const card_stream* self,
                             const std::function<bool(const stream_key&)>& match) {
    bool self_matched = false;
    std::lock_guard<std::mutex> guard(streams_lock_);
    for (auto it = streams_.begin(); it != streams_.end();) {
        if (!match(it->first)) {
            ++it;
            continue;
        }
        if (it->second.get() == self) {
            self_matched = true;
        } else {
            it->second->push(job{});
        }
        retired_.push_back(std::move(it->second));
        it = streams_.erase(it);
    }
    return self_matched;
}

void service::forget_session() {
    {
        std::lock_guard<std::mutex> guard(streams_lock_);
        contexts_.clear();
    }
    retire_streams(nullptr, [](const stream_key&) { return true; });
}

void service::reap_streams() {
    std::vector<std::shared_ptr<card_stream>> done;
    {
        std::lock_guard<std::mutex> guard(streams_lock_);
        for (auto it = retired_.begin(); it != retired_.end();) {
            if ((*it)->finished()) {
                done.push_back(std::move(*it));
                it = retired_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Their workers have returned: joining them takes no time, here or where
    // a receiver lets go of the last of them.
    done.clear();
}

// ---------------------------------------------------------------- answers

bool service::send_to_host(const byte_runs& block, std::int64_t mode) {
    std::shared_lock<std::shared_mutex> shared(link_lock_);
    if (!connected_) {
        TIRM_LOG_WARN(k_tag, "card {}: no host to send {} bytes to", card_, block.size());
        return false;
    }
    return comm_->send_runs(block, mode, k_send_timeout_ms) == block.size();
}

namespace {

bool changes_work(card::fault_kind kind) {
    return kind == card::fault_kind::compare_equal || kind == card::fault_kind::flip_output ||
           kind == card::fault_kind::short_echo;
}

}  // namespace

std::optional<card::fault> service::take_fault(std::uint64_t* hold_ticket) {
    std::lock_guard<std::mutex> guard(fault_lock_);
    if (!fault_ || changes_work(fault_->kind)) {
        return std::nullopt;
    }
    const card::fault f = *fault_;
    if (hold_ticket != nullptr) {
        *hold_ticket = releases_.load();
    }
    if (fault_->answers != 0 && --fault_->answers == 0) {
        fault_.reset();
    }
    return f;
}

void service::expect_own_copy(std::uint64_t seq_num) {
    std::lock_guard<std::mutex> guard(fault_lock_);
    own_copies_.insert(seq_num);
}

void service::forget_own_copy(std::uint64_t seq_num) {
    std::lock_guard<std::mutex> guard(fault_lock_);
    const auto it = own_copies_.find(seq_num);
    if (it != own_copies_.end()) {
        own_copies_.erase(it);
    }
}

// A raw copy from the host has no answer, but the host waits for it as for one,
// so it uses up one answer of a fault. No kind changes it: by now the data has
// moved, and a link lost at this point would race the host's reading of the
// copy's last message. The copies that the card asked for itself belong to
// queued work and take nothing.
void service::raw_copy_done(std::uint64_t seq_num) {
    {
        std::lock_guard<std::mutex> guard(fault_lock_);
        const auto own = own_copies_.find(seq_num);
        if (own != own_copies_.end()) {
            own_copies_.erase(own);
            return;
        }
    }
    take_fault();
    ++copies_;
}

bool service::take_work_fault(card::fault_kind kind) {
    std::lock_guard<std::mutex> guard(fault_lock_);
    if (!fault_ || fault_->kind != kind) {
        return false;
    }
    if (fault_->answers != 0 && --fault_->answers == 0) {
        fault_.reset();
    }
    return true;
}

void service::set_fault(const card::fault& f) {
    std::lock_guard<std::mutex> guard(fault_lock_);
    fault_ = f;
}

void service::clear_fault() {
    {
        std::lock_guard<std::mutex> guard(fault_lock_);
        fault_.reset();
    }
    release_held();
}

namespace {

// Moves an answer's API or command to the next value, so that it names another.
// Native module answers carry no runtime part and stay as they are.
void corrupt_api(::tirm::response::Payload& reply) {
    if (!reply.body().has_runtime_payload()) {
        return;
    }
    auto* body = reply.mutable_body()->mutable_runtime_payload()->mutable_body();
    if (body->has_memory_payload()) {
        auto* head = body->mutable_memory_payload()->mutable_head();
        head->set_api(static_cast<::tirm::runtime::memory::API>((head->api() + 1) % 9));
    } else if (body->has_system_payload()) {
        auto* head = body->mutable_system_payload()->mutable_head();
        head->set_api(static_cast<::tirm::runtime::system::MODULE>((head->api() + 1) % 4));
    } else if (body->has_engine_payload()) {
        auto* head = body->mutable_engine_payload()->mutable_head();
        head->set_api(static_cast<::tirm::runtime::engine::API>(head->api() + 1));
    } else if (body->has_p2p_payload()) {
        auto* head = body->mutable_p2p_payload()->mutable_head();
        head->set_api(static_cast<::tirm::runtime::p2p::API>((head->api() + 1) % 3));
    } else if (body->has_usrwork_payload()) {
        auto* head = body->mutable_usrwork_payload()->mutable_head();
        head->set_api(static_cast<::tirm::runtime::usrwork::API>((head->api() + 1) % 5));
    }
}

void corrupt_cmd(::tirm::response::Payload& reply) {
    if (!reply.body().has_runtime_payload()) {
        return;
    }
    auto* body = reply.mutable_body()->mutable_runtime_payload()->mutable_body();
    if (body->has_system_payload() && body->system_payload().body().has_control()) {
        auto* control = body->mutable_system_payload()->mutable_body()->mutable_control();
        control->set_cmd(static_cast<::tirm::runtime::system::COMMAND>((control->cmd() + 1) % 11));
    }
}

// An encoded answer with its envelope read back, changed by `corrupt` and
// written again behind the same header.
std::vector<std::uint8_t> corrupted(const std::uint8_t* package, std::uint32_t size,
                                    void (*corrupt)(::tirm::response::Payload&)) {
    ::tirm::response::Payload reply;
    reply.ParseFromArray(package + pkg::k_head_size, static_cast<int>(size - pkg::k_head_size));
    corrupt(reply);
    std::vector<std::uint8_t> bytes(pkg::k_head_size + reply.ByteSizeLong());
    std::memcpy(bytes.data(), package, pkg::k_head_size);
    reply.SerializeToArray(bytes.data() + pkg::k_head_size,
                           static_cast<int>(bytes.size() - pkg::k_head_size));
    return bytes;
}

}  // namespace

// The answer: the request's header echoed, then the envelope. Answers of up to
// 1024 bytes go as one message, larger ones framed.
void service::answer(const job& j, pkg::device::request& reply) {
    std::uint64_t hold_ticket = 0;
    const std::optional<card::fault> f = take_fault(&hold_ticket);
    auto is = [&f](card::fault_kind kind) { return f && f->kind == kind; };
    pkg::head hd = j.hd;
    if (is(card::fault_kind::corrupt_seq)) {
        hd.seq_num = hd.seq_num + 1;
    }
    reply.set_env({os::process_id(), os::thread_id()});
    // An answer goes in the runs it lies in, unless a fault rewrites or cuts it.
    const bool rewritten = is(card::fault_kind::corrupt_api) || is(card::fault_kind::corrupt_cmd) ||
                           is(card::fault_kind::truncate);
    byte_runs runs;
    if (rewritten) {
        std::uint32_t size = 0;
        runs.front = reply.encode(hd, size);
        runs.front_size = size;
    } else {
        runs = reply.encode_runs(hd);
    }
    if (runs.front == nullptr) {
        TIRM_LOG_ERROR(k_tag, "card {}: encode answer of seq {} fail", card_,
                       static_cast<std::uint64_t>(j.hd.seq_num));
        return;
    }
    std::vector<std::uint8_t> changed;
    if (is(card::fault_kind::corrupt_api) || is(card::fault_kind::corrupt_cmd)) {
        changed = corrupted(static_cast<const std::uint8_t*>(runs.front),
                            static_cast<std::uint32_t>(runs.front_size),
                            is(card::fault_kind::corrupt_api) ? corrupt_api : corrupt_cmd);
        runs.front = changed.data();
        runs.front_size = changed.size();
    }
    ++answers_;
    if (is(card::fault_kind::drop)) {
        TIRM_LOG_INFO(k_tag, "card {}: answer of seq {} dropped", card_,
                      static_cast<std::uint64_t>(j.hd.seq_num));
        return;
    }
    if (is(card::fault_kind::lose_link)) {
        TIRM_LOG_INFO(k_tag, "card {}: link lost instead of the answer of seq {}", card_,
                      static_cast<std::uint64_t>(j.hd.seq_num));
        if (!lose_link_ || !lose_link_()) {
            TIRM_LOG_ERROR(k_tag, "card {} is not listed by the driver: link kept", card_);
        }
        return;
    }
    // A late answer waits its time, a held one its release; none goes once the card stops.
    if ((is(card::fault_kind::delay) && !pause(f->delay_ms)) ||
        (is(card::fault_kind::hold) && !hold(j.hd.seq_num, hold_ticket))) {
        return;
    }
    if (is(card::fault_kind::truncate)) {
        runs.front_size =
            std::max<std::uint64_t>(1, std::min<std::uint64_t>(f->length, runs.front_size));
    }
    const std::int64_t mode =
        runs.size() <= k_message_limit ? comm::SEND_MODE_MESSAGE : comm::SEND_MODE_FRAMED;
    if (!send_to_host(runs, mode)) {
        TIRM_LOG_ERROR(k_tag, "card {}: send answer of seq {} ({} bytes) fail", card_,
                       static_cast<std::uint64_t>(j.hd.seq_num), runs.size());
    }
}

card::state service::get_state() const {
    card::state s;
    s.connected = connected_.load();
    s.waiting = waiting_.load();
    s.sessions = sessions_.load();
    s.answers = answers_.load();
    s.held = held_.load();
    s.copies = copies_.load();
    s.memory_size = memory_->size();
    s.memory_in_use = memory_->in_use();
    s.allocations = memory_->allocations();
    s.events = events_.count();
    std::lock_guard<std::mutex> guard(streams_lock_);
    s.contexts = static_cast<std::uint32_t>(contexts_.size());
    s.streams = static_cast<std::uint32_t>(streams_.size());
    return s;
}

bool service::get_served_commands(std::uint32_t module, std::vector<std::int32_t>* commands) const {
    const card_module* m = modules_.find(module);
    if (m == nullptr) {
        return false;
    }
    *commands = m->served();
    return true;
}

card_facts service::facts() const {
    card_facts f;
    f.card = card_;
    f.cmm_total = memory_->size();
    f.cmm_used = memory_->in_use();
    f.allocations = memory_->allocations();
    f.workers = static_cast<std::uint32_t>(workers_.running());
    f.answers = answers_.load();
    f.engine_runs = engine_.runs();
    f.npu_blocks = engine_.npu_blocks();
    std::lock_guard<std::mutex> guard(streams_lock_);
    f.streams = static_cast<std::uint32_t>(streams_.size());
    for (const auto& [key, stream] : streams_) {
        f.busy_streams += stream->busy() ? 1 : 0;
    }
    return f;
}

}  // namespace tirm::sim::card_detail
