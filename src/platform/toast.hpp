// Desktop notifications ("toasts").
#pragma once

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
};

Provider<Toasts>& toasts_provider();
inline Toasts& toasts() { return toasts_provider().get(); }

}  // namespace brevalink::platform
