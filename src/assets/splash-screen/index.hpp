// The start-up splash: a borderless poster window that changes poster every four seconds.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "assets/ui/ui-thread.hpp"

namespace brevalink {

// True while the splash window is up; false once it is hidden or closed, for good.
struct SplashRunning {
  std::mutex mutex;
  bool running = true;

  bool get() {
    std::lock_guard lock(mutex);
    return running;
  }
};

// UI function: builds and shows the splash; answers its Widget, or nothing when a poster
// cannot be loaded. The argument is discarded.
std::optional<UiReceiver> build_splash_window(std::optional<UiValue> argument);

// The window's event handler: FL_HIDE and FL_CLOSE clear the flag. Always false.
bool on_splash_window_event(const std::shared_ptr<SplashRunning>& splash_running, int event);

}  // namespace brevalink
