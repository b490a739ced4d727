// The terminal the program was started from.
#pragma once

#include "platform/provider.hpp"

namespace brevalink::platform {

class Console {
 public:
  virtual ~Console() = default;
  // Whether the program shares a terminal with the process that started it.
  virtual bool shared() = 0;
  // Detaches from the terminal: the standard streams go nowhere from now on.
  virtual void release() = 0;
  // A debug line written to a closed output must not end the process.
  virtual void ignore_broken_pipe() = 0;
};

Provider<Console>& console_provider();
inline Console& console() { return console_provider().get(); }

}  // namespace brevalink::platform
