// Records the toasts shown, for tests.
#pragma once

#include <mutex>
#include <vector>

#include "platform/toast.hpp"

namespace brevalink::platform::fake {

// Keeps every shown toast in call order under a mutex; shown() returns a copy, so a test can read
// it while toasts are still being shown.
class FakeToasts final : public Toasts {
 public:
  void show(Toast toast) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(std::move(toast));
  }

  std::vector<Toast> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::vector<Toast> shown_;
};

}  // namespace brevalink::platform::fake
