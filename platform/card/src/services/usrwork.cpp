/*
 * Simulates the card's user workers and its file store, and answers the host's requests for both.
 * Starting a worker opens a transport on four ports and hands it to a thread that sends received
 * blocks back until the transport closes. File calls walk a card path folder by folder from the
 * sandbox's descriptor and then act on the last name relative to the folder reached.
 * service::run_usrwork picks the operation from the decoded call and puts its status, 0 or a
 * negative errno value, into the reply. The worker map is shared under a mutex; the file calls
 * take no lock.
 */
#include "services/usrwork.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "frame/service.h"
#include "services/sandboxes.h"
#include "tirm/comm/icomm.h"
#include "tirm/log.h"
#include "tirm/pkg/device/usrwork.h"
#include "tirm/pkg/modules.h"

namespace tirm::sim::card_detail {
namespace {

constexpr const char* k_tag = "card";
// Bounds how long one echo may hold up a worker's thread; after a failed send the block is given
// up and the worker goes on.
constexpr std::int32_t k_send_timeout_ms = 5000;
constexpr std::uint32_t k_port_count = 4;
// With at most 64 workers at once and the lowest free number taken, pids stay within 1000 to 1063.
constexpr std::uint32_t k_first_pid = 1000;

namespace work = ::tirm::runtime::usrwork;

// A descriptor closed on every way out.
class fd_guard {
  public:
    // Takes ownership of fd. A negative value is accepted and means nothing is held, so the result
    // of an open can be passed in before it is checked.
    explicit fd_guard(int fd) : fd_(fd) {}
    ~fd_guard() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same number twice, and by then the number may belong to another open
    // file.
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // fd must not be the descriptor already held: it would be closed and then kept.
    void reset(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// The sandboxes of processes that ended without stopping their cards go once
// per process, at its first card start (a child of a fork is a process of its
// own).
sweep_mark g_sandboxes_swept;

// Call it right after the failing call, before anything else can change errno. It never returns 0,
// so a failure that left errno at 0 is not taken for success.
int negative_errno() {
    return errno != 0 ? -errno : -EIO;
}

}  // namespace

// ---------------------------------------------------------------- workers

// One worker process: its transport over the user ports and the thread that
// sends every block back as it came.
class user_workers::worker {
  public:
    // comm must be open already, because the thread receives from it at once. The thread starts in
    // the body, when the members that run reads are all set.
    worker(std::uint32_t card, std::uint32_t pid, std::shared_ptr<comm::icomm> comm)
        : card_(card), pid_(pid), comm_(std::move(comm)) {
        thread_ = std::thread(&worker::run, this);
        const std::string name = "worker" + std::to_string(pid);
        // Linux takes thread names of at most 15 characters and refuses longer ones, hence the
        // cut; "worker1000" fits with 10.
        pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
    }
    // The order matters: the flag, then the close that wakes the thread, then the join. Joining
    // first would wait for as long as the host stays connected.
    ~worker() {
        stopping_ = true;
        // Closing wakes the receive and any send in flight.
        comm_->close();
        thread_.join();
    }
    worker(const worker&) = delete;
    worker& operator=(const worker&) = delete;

  private:
    void run() {
        for (;;) {
            void* data = nullptr;
            const std::uint64_t size = comm_->recv(&data, comm::SEND_MODE_FRAMED, -1);
            if (size == 0 || data == nullptr) {
                // A host that hung up closes the transport: the worker then ends.
                if (stopping_ || comm_->is_closed()) {
                    break;
                }
                // An empty receive on an open transport is no end, so the worker waits again.
                continue;
            }
            if (comm_->send(data, size, comm::SEND_MODE_FRAMED, k_send_timeout_ms) != size) {
                TIRM_LOG_WARN(k_tag, "card {}: worker {} could not send {} bytes back", card_, pid_,
                              size);
            }
            // The buffer goes back to the transport whether or not the echo succeeded; otherwise
            // each block would stay allocated.
            comm_->free_buffer(data);
        }
        // After a hang-up only the thread ends. The worker stays in the map, keeps its pid and
        // counts towards the limit until kill or the destructor removes it.
        TIRM_LOG_INFO(k_tag, "card {}: worker {} ends", card_, pid_);
    }

    const std::uint32_t card_;
    const std::uint32_t pid_;
    const std::shared_ptr<comm::icomm> comm_;
    // Atomic because the destroying thread sets it while the worker's thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A sandbox that could not be made does not stop the construction: file calls then return -EIO,
// while workers can still start.
user_workers::user_workers(std::uint32_t card) : card_(card), sandbox_(card, g_sandboxes_swept) {}

user_workers::~user_workers() {
    std::map<std::uint32_t, std::unique_ptr<worker>> left;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The workers are moved out under the lock and joined after it is released, so the lock is
        // not held during the joins.
        left.swap(workers_);
    }
    left.clear();
}

// The path must not be empty but is otherwise only logged. *pid is written on success alone.
std::int32_t user_workers::exec(const std::string& path, const std::vector<std::uint32_t>& ports,
                                std::uint32_t* pid) {
    if (path.empty() || ports.size() != k_port_count) {
        return -EINVAL;
    }
    for (std::uint32_t port : ports) {
        if (port == 0) {
            return -EINVAL;
        }
    }
    // Held until the worker is in the map, so that two calls cannot both take the last place or
    // the same pid.
    std::lock_guard<std::mutex> guard(lock_);
    if (workers_.size() >= k_max_workers) {
        TIRM_LOG_ERROR(k_tag, "card {}: {} workers run already", card_, workers_.size());
        return -EAGAIN;
    }
    std::shared_ptr<comm::icomm> comm = tirm_create_comm_instance(comm::COMM_TYPE_PCIE);
    const comm::attr_value user_data{std::uint32_t{1}};
    comm::open_attr attr;
    attr.handshake = 0;
    attr.target = 0;
    for (std::uint32_t i = 0; i < k_port_count; ++i) {
        attr.ports[i] = ports[i];
    }
    // The checks run left to right: a missing transport is never used, and the attribute is set
    // before the open.
    if (!comm || !comm->set_attr(comm::k_user_data, &user_data) || !comm->open(attr)) {
        TIRM_LOG_ERROR(k_tag, "card {}: worker {} cannot open its ports", card_, path);
        return -EIO;
    }
    // The lowest pid no running worker has: pids repeat, as on a card whose
    // workers come and go, and equal pids on two cards are common.
    std::uint32_t id = k_first_pid;
    // With 1000, 1001 and 1002 in use and 1001 killed, the next worker gets 1001.
    while (workers_.count(id) != 0) {
        ++id;
    }
    try {
        workers_[id] = std::make_unique<worker>(card_, id, comm);
    } catch (const std::exception& e) {
        // Starting the thread can throw. Erasing a pid that has no entry does nothing, so this
        // holds wherever the exception came from.
        workers_.erase(id);
        comm->close();
        TIRM_LOG_ERROR(k_tag, "card {}: worker {} cannot start: {}", card_, path, e.what());
        return -EAGAIN;
    }
    TIRM_LOG_INFO(k_tag, "card {}: worker {} started as pid {}", card_, path, id);
    *pid = id;
    return 0;
}

// The worker leaves the map under the lock but is joined outside it, so a slow echo does not hold
// up other calls. Its pid is free from the erase on, and a second kill gets -ESRCH.
std::int32_t user_workers::kill(std::uint32_t pid) {
    std::unique_ptr<worker> ended;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = workers_.find(pid);
        if (found == workers_.end()) {
            return -ESRCH;
        }
        ended = std::move(found->second);
        workers_.erase(found);
    }
    ended.reset();
    TIRM_LOG_INFO(k_tag, "card {}: worker {} killed", card_, pid);
    return 0;
}

std::size_t user_workers::running() const {
    std::lock_guard<std::mutex> guard(lock_);
    return workers_.size();
}

// ---------------------------------------------------------------- files

int user_workers::open_parent(const std::string& path, bool create, std::string* leaf) const {
    // Returns a descriptor the caller must close. Each folder is opened from the one before it, so
    // no step depends on a path string that could be resolved differently later.
    if (!sandbox_.valid()) {
        return -EIO;
    }
    // The sandbox is the card's whole file system: "/opt/bin/x" and "opt/bin/x"
    // name the same file in it.
    if (path.empty() || path.find('\0') != std::string::npos) {
        // A NUL byte would end the name early in the C calls, and the name opened would not be the
        // one checked.
        TIRM_LOG_WARN(k_tag, "card {}: path \"{}\" refused", card_, path);
        return -EACCES;
    }
    // "/opt/./bin//x" becomes opt, bin and x: x is the leaf, and opt and bin are the folders to
    // walk.
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        const std::string::size_type end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        // Refused wherever it stands, even in "a/../b", which would stay inside.
        if (part == "..") {
            TIRM_LOG_WARN(k_tag, "card {}: path \"{}\" leaves the sandbox", card_, path);
            return -EACCES;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    // "/" and "." leave no name at all, and "opt/" asks for a folder.
    if (parts.empty() || path.back() == '/') {
        return -EISDIR;
    }
    *leaf = parts.back();
    parts.pop_back();
    // The walk closes each folder it leaves, so it starts from a duplicate and the sandbox keeps
    // its own descriptor.
    fd_guard dir(::dup(sandbox_.fd()));
    if (dir.get() < 0) {
        return negative_errno();
    }
    // O_NOFOLLOW guards only the last name of a path, which is why each folder is opened on its
    // own.
    constexpr int k_dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    for (const std::string& part : parts) {
        int next = ::openat(dir.get(), part.c_str(), k_dir_flags);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is accepted because another call may have made the folder in between; the
            // open that follows decides whether it can be used.
            if (::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
                return negative_errno();
            }
            next = ::openat(dir.get(), part.c_str(), k_dir_flags);
        }
        if (next < 0) {
            // A link in the way (ELOOP or ENOTDIR) is never followed.
            const int error = negative_errno();
            TIRM_LOG_WARN(k_tag, "card {}: path \"{}\" refused at \"{}\": {}", card_, path, part,
                          std::strerror(-error));
            return error;
        }
        dir.reset(next);
    }
    return dir.release();
}

// Makes missing folders and replaces an existing file. A failure midway leaves what was written so
// far; size 0 gives an empty file.
std::int32_t user_workers::put_file(const std::string& path, const std::uint8_t* data,
                                    std::size_t size) {
    std::string leaf;
    const int parent = open_parent(path, true, &leaf);
    if (parent < 0) {
        return parent;
    }
    fd_guard dir(parent);
    fd_guard file(::openat(dir.get(), leaf.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        return negative_errno();
    }
    std::size_t done = 0;
    // write may take only part of the data, so the loop goes on from the bytes done.
    while (done < size) {
        const ssize_t n = ::write(file.get(), data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return negative_errno();
        }
        done += static_cast<std::size_t>(n);
    }
    // Closed by hand because a close can still report a write error; release keeps the guard from
    // closing it again.
    return ::close(file.release()) == 0 ? 0 : negative_errno();
}

// *data is complete only when 0 is returned; a failed read can leave it resized and partly filled.
std::int32_t user_workers::get_file(const std::string& path, std::string* data) {
    std::string leaf;
    const int parent = open_parent(path, false, &leaf);
    if (parent < 0) {
        return parent;
    }
    fd_guard dir(parent);
    fd_guard file(::openat(dir.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // The open file itself is examined, so the checks below hold for the very file that is read.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        return negative_errno();
    }
    // A folder opens for reading too, so it has to be refused here.
    if (!S_ISREG(info.st_mode)) {
        return -EINVAL;
    }
    if (static_cast<std::uint64_t>(info.st_size) >= k_max_file_size) {
        return -EFBIG;
    }
    data->resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < data->size()) {
        const ssize_t n = ::read(file.get(), data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The end came before the size seen at the start, so the file shrank while it was
            // read.
            return n == 0 ? -EIO : negative_errno();
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The source is read whole before the destination is opened, so both may name the same file, and a
// missing source leaves the destination untouched.
std::int32_t user_workers::copy_file(const std::string& src, const std::string& dst) {
    std::string data;
    const std::int32_t status = get_file(src, &data);
    return status != 0
               ? status
               : put_file(dst, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

std::int32_t user_workers::remove_file(const std::string& path) {
    std::string leaf;
    const int parent = open_parent(path, false, &leaf);
    if (parent < 0) {
        return parent;
    }
    fd_guard dir(parent);
    // A link is removed itself; a folder is not removed.
    return ::unlinkat(dir.get(), leaf.c_str(), 0) == 0 ? 0 : negative_errno();
}

// ---------------------------------------------------------------- requests

namespace {

// A file transfer; a file read from the card goes into the answer.
std::int32_t transfer_file(user_workers& workers, const pkg::device::usrwork_response& call,
                           pkg::device::usrwork_request& reply) {
    // The decoder has checked the policy and that a destination is there
    // where the policy needs one.
    switch (call.get_policy()) {
        case work::FILE_TRANSFER_FROM_HOST_TO_DEVICE: {
            std::uint64_t size = 0;
            const std::uint8_t* data = call.get_data(&size);
            // The bytes present must match the size the call declares, so a shortened transfer
            // writes nothing.
            return data != nullptr && size == call.get_data_size()
                       ? workers.put_file(call.get_dst_path(), data, size)
                       : -EINVAL;
        }
        case work::FILE_TRANSFER_FROM_DEVICE_TO_HOST: {
            std::string data;
            const std::int32_t status = workers.get_file(call.get_src_path(), &data);
            if (status == 0) {
                // The cast loses nothing: get_file refuses files of 1 << 30 bytes or more.
                reply.set_data(data.data(), static_cast<std::uint32_t>(data.size()));
            }
            return status;
        }
        case work::FILE_TRANSFER_WITHIN_DEVICE:
            return workers.copy_file(call.get_src_path(), call.get_dst_path());
        // Removal takes every policy not named above, which relies on the decoder's check.
        default:
            return workers.remove_file(call.get_src_path());
    }
}

}  // namespace

// A request that did not decode is refused with the API its header names.
void service::run_usrwork(const job& j) {
    const auto* call = j.call_as<pkg::device::usrwork_response>();
    const std::int32_t api = call ? call->get_api() : pkg::type_api(j.hd.type);
    pkg::device::usrwork_request reply;
    reply.set_api(api);
    // Stands when the request did not decode; each case below replaces it.
    std::int32_t status = -EINVAL;
    if (call != nullptr) {
        switch (api) {
            case work::EXEC_WORKER: {
                std::uint32_t pid = 0;
                status = call->get_port_count() == k_port_count
                             ? workers_.exec(call->get_path(), call->get_ports(), &pid)
                             : -EINVAL;
                if (status == 0) {
                    reply.set_pid(pid);
                }
                break;
            }
            case work::KILL_WORKER:
                status = workers_.kill(call->get_pid());
                break;
            case work::TRANSFER_FILE:
                status = transfer_file(workers_, *call, reply);
                break;
            default:
                // Data travels over the workers' own ports, never as packages.
                status = -EOPNOTSUPP;
                break;
        }
    }
    reply.set_status(status);
    answer(j, reply);
}

}  // namespace tirm::sim::card_detail
