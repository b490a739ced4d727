/*
 * Holds the one temp-folder backend: the X11 one, unless a test installs another.
 */
#include "platform/temp-folder.hpp"

namespace brevalink::platform {

Provider<TempFolder>& temp_folder_provider() {
  static Provider<TempFolder> provider(&make_x11_temp_folder);
  return provider;
}

}  // namespace brevalink::platform
