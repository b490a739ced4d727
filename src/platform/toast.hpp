// Desktop notifications ("toasts").
#pragma once

#include <chrono>
#include <string>

#include "platform/provider.hpp"

namespace brevalink::platform {

struct Toast {
  std::string summary;
  std::string body;
  std::string icon_path;
  std::string app_name;
  int timeout_ms = 0;
};

class Toasts {
 public:
  virtual ~Toasts() = default;
  // Hands the toast over and returns at once; its outcome is never reported.
  virtual void show(Toast toast) = 0;
  // At the program's end: the toasts not yet sent are dropped, later ones too, and the one
  // being sent is waited for up to `limit`.
  virtual void stop(std::chrono::milliseconds /*limit*/) {}
};

// Keeps the D-Bus client from starting a session bus of its own (dbus-launch) when none is
// set: such a bus would outlive the program. Call before any other thread starts.
void keep_bus_from_autolaunching();

Provider<Toasts>& toasts_provider();
inline Toasts& toasts() { return toasts_provider().get(); }

}  // namespace brevalink::platform
