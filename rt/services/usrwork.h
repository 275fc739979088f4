#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "tirm/pkg/host/usrwork.h"
#include "tirm/process_static.h"
#include "tirm_rt/stream.h"
#include "usrwork_channel.h"

namespace tirm::rt {

// Worker programs on the cards and file transfers, one service per process.
// Each call that talks to the card fills a request of its own, so calls from
// several threads never share one and no request carries a field of an
// earlier call. The process table holds the workers this process started,
// keyed by card and pid: pids are the card's own, so two cards may report the
// same one.
class usrwork {
  public:
    static usrwork& get_instance();

    std::uint32_t exec(const char* path, const std::int32_t* argc, const char* const* argv,
                       std::int32_t* pid);
    std::uint32_t kill(std::int32_t pid);
    std::uint32_t send(std::int32_t pid, const void* data, std::uint32_t size,
                       std::int32_t timeout);
    std::uint32_t recv(std::int32_t pid, void* buffer, std::uint32_t size, std::uint32_t* received,
                       std::int32_t timeout);
    std::uint32_t transfer_file(const char* src, const char* dst, std::int32_t policy);

    struct process {
        std::int32_t device = 0;
        std::string path;
        std::shared_ptr<usrworkchannel> channel;
    };

  private:
    static process_static<usrwork>& process_wide();
    // Has the device manager tell it of every card that goes offline.
    usrwork();
    // Closes every channel; sends nothing to the cards.
    ~usrwork();
    usrwork(const usrwork&) = delete;
    usrwork& operator=(const usrwork&) = delete;

    // Where a call goes: a stream handle and its ids.
    struct place {
        tirmrtStream stream = nullptr;
        stream_env env{};
    };
    // The calling thread's current context's default stream; the status of the
    // first look-up that fails.
    static std::uint32_t calling_place(place& out);
    // A stream of the card: the calling thread's context there, else the
    // card's default context.
    static std::uint32_t card_place(std::int32_t device, place& out);
    // Runs the filled request as one task on the stream and checks the answer.
    static std::uint32_t invoke(const place& on, pkg::host::usrwork_request& request,
                                pkg::host::usrwork_response& response, std::int32_t timeout);
    // Asks the card to end a worker whose start could not be completed here.
    static void abandon_worker(const place& on, std::uint32_t pid);
    static void give_back_ports(std::int32_t device, const std::uint32_t* ports);
    // The channels of the workers on that card (every card: k_every_card)
    // are lost.
    static void on_card_offline(std::int32_t device);

    std::uint32_t add_process(std::int32_t pid, process entry);
    std::uint32_t del_process(std::int32_t device, std::int32_t pid);
    // The worker of that pid: the only one, or the one on the calling thread's
    // current card when several cards run a worker of that pid.
    std::uint32_t get_process(std::int32_t pid, process& entry);
    // The worker of that pid with its open user channel, for the send or receive
    // named `function` (whose lines the refusals are).
    std::uint32_t channel_of(std::int32_t pid, process& entry, const char* function);

    std::mutex lock_;
    std::map<std::pair<std::int32_t, std::int32_t>, process> processes_;
};

}  // namespace tirm::rt
