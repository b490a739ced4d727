// Decides whether a downloaded installer may be started.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/process-start.hpp"
#include "platform/provider.hpp"

namespace brevalink::platform {

class InstallerTrust {
 public:
  virtual ~InstallerTrust() = default;
  // Succeeds only when the bytes of the open file carry a valid signature of the trusted
  // publisher; `link` is the address the file was downloaded from.
  virtual std::expected<void, std::string> verify_installer(const ProgramFile& file, std::string_view link) = 0;
};

// Defined where the update jobs are: the check and the key it needs lie above the platform.
Provider<InstallerTrust>& installer_trust_provider();

}  // namespace brevalink::platform
