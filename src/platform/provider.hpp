// Holds the one backend of a platform interface: the X11 one, made on first use, or one
// that a test installs (the fake) before the code under test runs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace brevalink::platform {

template <class Interface>
class Provider {
 public:
  using Factory = std::unique_ptr<Interface> (*)();

  explicit Provider(Factory make_default) : make_default_(make_default) {}

  Interface& get() {
    if (Interface* current = current_.load(std::memory_order_acquire)) return *current;
    std::lock_guard lock(mutex_);
    if (!current_.load(std::memory_order_relaxed)) {
      backends_.push_back(make_default_());
      current_.store(backends_.back().get(), std::memory_order_release);
    }
    return *current_.load(std::memory_order_relaxed);
  }

  // The backend in use, or null while none has been made.
  Interface* made() const { return current_.load(std::memory_order_acquire); }

  // Earlier backends stay alive: a thread may still hold a reference to one.
  Interface& install(std::unique_ptr<Interface> backend) {
    std::lock_guard lock(mutex_);
    backends_.push_back(std::move(backend));
    current_.store(backends_.back().get(), std::memory_order_release);
    return *backends_.back();
  }

 private:
  Factory make_default_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Interface>> backends_;
  std::atomic<Interface*> current_{nullptr};
};

}  // namespace brevalink::platform
