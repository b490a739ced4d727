/*
 * Holds the one process-start backend: the X11 one, unless a test installs another.
 */
#include "platform/process-start.hpp"

namespace brevalink::platform {

Provider<ProcessStart>& process_start_provider() {
  static Provider<ProcessStart> provider(&make_x11_process_start);
  return provider;
}

}  // namespace brevalink::platform
