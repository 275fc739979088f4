#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace tirm::rt {

// The live objects behind the raw-pointer handles of the C interface, so that a
// handle of an object that is gone is recognised instead of followed.
template <typename T>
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
        return found == items_.end() ? nullptr : found->second.lock();
    }

  private:
    std::mutex lock_;
    std::unordered_map<const void*, std::weak_ptr<T>> items_;
};

}  // namespace tirm::rt
