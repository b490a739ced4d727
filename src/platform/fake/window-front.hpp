// In-memory window activation for tests: records every window it was asked to activate.
#pragma once

#include <mutex>
#include <vector>

#include "platform/window-front.hpp"

namespace brevalink::platform {

class FakeWindowFront final : public WindowFront {
 public:
  void activate(Fl_Window* window) override {
    std::lock_guard lock(mutex_);
    activated_.push_back(window);
  }
  std::vector<Fl_Window*> activated() {
    std::lock_guard lock(mutex_);
    return activated_;
  }

 private:
  std::mutex mutex_;
  std::vector<Fl_Window*> activated_;
};

}  // namespace brevalink::platform
