// Asks the desktop to put a shown toolkit window in front and give it the keyboard focus.
#pragma once

#include <memory>

#include "platform/provider.hpp"

class Fl_Window;

namespace brevalink::platform {

class WindowFront {
 public:
  virtual ~WindowFront() = default;
  // On the UI thread, for a window that is shown. Refusals are not reported.
  virtual void activate(Fl_Window* window) = 0;
};

Provider<WindowFront>& window_front();

std::unique_ptr<WindowFront> make_x11_window_front();

}  // namespace brevalink::platform
