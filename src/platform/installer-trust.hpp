// Decides whether a downloaded installer may be started.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/provider.hpp"

namespace brevalink::platform {

class InstallerTrust {
 public:
  virtual ~InstallerTrust() = default;
  // Succeeds only for a file that carries a valid signature of the trusted publisher;
  // `link` is the address the file was downloaded from.
  virtual std::expected<void, std::string> verify_installer(const std::filesystem::path& file,
                                                            std::string_view link) = 0;
};

Provider<InstallerTrust>& installer_trust_provider();
std::unique_ptr<InstallerTrust> make_x11_installer_trust();

}  // namespace brevalink::platform
