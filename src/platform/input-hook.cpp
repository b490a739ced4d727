#include "platform/input-hook.hpp"

#include "platform/x11/x11-input.hpp"

namespace brevalink::platform {

Provider<InputHookFacility>& input_hook_facility() {
  static Provider<InputHookFacility> provider(&x11::make_input_hook);
  return provider;
}

}  // namespace brevalink::platform
