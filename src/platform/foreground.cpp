#include "platform/foreground.hpp"

#include "platform/x11/foreground-x11.hpp"

namespace brevalink::platform {

Provider<Foreground>& foreground() {
  static Provider<Foreground> provider(make_x11_foreground);
  return provider;
}

}  // namespace brevalink::platform
