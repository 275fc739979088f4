#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "channel.h"
#include "stream.h"
#include "tirm_rt/context.h"

namespace tirm::rt {

class context_manager;

// A caller's working space on one card: its streams, the first of them the
// default stream. Its raw pointer is the tirmrtContext handle.
class context {
  public:
    // Throws std::runtime_error when the default stream cannot be built.
    context(context_manager& manager, std::uint32_t id);
    ~context();
    context(const context&) = delete;
    context& operator=(const context&) = delete;

    // The live context behind a handle; empty for one that is gone.
    static std::shared_ptr<context> find(const void* handle);

    // Host-side synchronisation of every stream of the context.
    void synchronize();

    std::uint32_t id() const { return id_; }
    context_manager& manager() const { return *manager_; }
    stream_manager& streams() const { return *stream_manager_; }

  private:
    context_manager* manager_;
    std::uint32_t id_;
    std::shared_ptr<stream_manager> stream_manager_;
};

// The contexts of one card: numbers them from 1 (the first is the card's
// default context), keeps them alive and announces them to the card.
class context_manager {
  public:
    context_manager(std::uint32_t device_id, channel& card_channel);
    // Every thread bound to one of its contexts loses its binding.
    ~context_manager();
    context_manager(const context_manager&) = delete;
    context_manager& operator=(const context_manager&) = delete;

    // Builds a context, binds the calling thread to it and tells the card,
    // whose answer it awaits at most timeout ms (negative: without limit).
    context* create_context(std::int32_t timeout = -1);
    // At each activation of the card: builds the default context when the card
    // has none yet (which binds the calling thread to it, as every new context
    // does). Its binding belongs to the first activation that claims it: the
    // one that builds it, or the first one after a passing activation (a
    // property query, which claims nothing) built it.
    void create_default_context(bool claims);
    std::shared_ptr<context> get_default_context();
    bool bind_thread(context* target);
    // The card's answer is awaited at most timeout ms, or not at all without
    // await_answer (then only the sending is).
    bool destory_context(context* target, std::int32_t timeout = -1, bool await_answer = true);
    void synchronize();
    // The context a call of the calling thread to this card goes through: its
    // current context when that is one of this card's, else the default
    // context. Empty when the card has no context yet.
    std::shared_ptr<context> calling_context();

    std::uint32_t device_id() const { return device_id_; }
    channel& card_channel() const { return channel_; }

  private:
    // Under lock_.
    bool holds(const context* target) const;

    std::uint32_t device_id_;
    channel& channel_;
    std::uint32_t next_id_ = 1;
    context* default_context_ = nullptr;
    bool default_context_claimed_ = false;
    std::mutex lock_;
    std::unordered_map<std::uint32_t, std::shared_ptr<context>> contexts_;
};

// tirmrtCreateContext and tirmrtDestroyContext with the card's answer awaited
// at most timeout ms (negative: without limit), for the runtime's services
// that must not wait past a bound of their own; a removal without
// await_answer waits only for its package to go out.
std::uint32_t create_context(tirmrtContext* out, std::int32_t device_id, std::int32_t timeout);
std::uint32_t destroy_context(tirmrtContext handle, std::int32_t timeout, bool await_answer = true);

// The process-wide map from OS threads to their current contexts (not owned).
namespace thread_contexts {
void bind(std::uint32_t tid, context* target);
void unbind(std::uint32_t tid);
context* lookup(std::uint32_t tid);
// Removes every binding that names the context.
void forget(const context* target);
}  // namespace thread_contexts

}  // namespace tirm::rt
