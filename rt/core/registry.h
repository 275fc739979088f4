#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace tirm::rt {

// The live objects behind the raw-pointer handles of the C interface, so that a
// handle of an object that is gone is recognised instead of followed. With weak
// references (the default) it watches objects that others own; with shared ones
// it owns objects that their callers hold by the handle alone, from add until
// take.
template <typename T, typename Reference = std::weak_ptr<T>>
class handle_registry {
  public:
    void add(const std::shared_ptr<T>& item) {
        std::lock_guard<std::mutex> lock(lock_);
        items_[item.get()] = item;
    }
    void remove(const T* item) {
        std::lock_guard<std::mutex> lock(lock_);
        items_.erase(item);
    }
    // Empty for a handle of an object that is gone (or being destroyed).
    std::shared_ptr<T> find(const void* handle) {
        std::lock_guard<std::mutex> lock(lock_);
        const auto found = items_.find(handle);
        return found == items_.end() ? nullptr : strong(found->second);
    }
    // Takes the object out, so that its handle is unknown from now on; empty for
    // a handle that is unknown already.
    std::shared_ptr<T> take(const void* handle) {
        std::lock_guard<std::mutex> lock(lock_);
        const auto found = items_.find(handle);
        if (found == items_.end()) {
            return nullptr;
        }
        std::shared_ptr<T> item = strong(found->second);
        items_.erase(found);
        return item;
    }

  private:
    static std::shared_ptr<T> strong(const std::weak_ptr<T>& reference) { return reference.lock(); }
    static std::shared_ptr<T> strong(const std::shared_ptr<T>& reference) { return reference; }

    std::mutex lock_;
    std::unordered_map<const void*, Reference> items_;
};

}  // namespace tirm::rt
