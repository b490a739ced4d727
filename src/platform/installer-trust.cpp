#include "platform/installer-trust.hpp"

namespace brevalink::platform {

Provider<InstallerTrust>& installer_trust_provider() {
  static Provider<InstallerTrust> provider(&make_x11_installer_trust);
  return provider;
}

}  // namespace brevalink::platform
