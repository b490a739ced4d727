#include "platform/input-synthesis.hpp"

#include "platform/x11/x11-input.hpp"

namespace brevalink::platform {

Provider<InputSynthesis>& input_synthesis() {
  static Provider<InputSynthesis> provider(&x11::make_input_synthesis);
  return provider;
}

}  // namespace brevalink::platform
