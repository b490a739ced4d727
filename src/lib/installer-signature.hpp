// The installer check of this platform: a detached Ed25519 signature, fetched from the
// installer's own link with ".sig" appended, must verify against the publisher's public
// key (the `installer_signing_key` setting).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/installer-trust.hpp"

namespace brevalink {

// The signature's bytes from its address, or the error text; `ca_file` as
// make_https_client takes it.
using SignatureFetch = std::function<std::expected<std::string, std::string>(
    const std::string& address, const std::string& ca_file)>;

// Over HTTPS, as the installer itself was downloaded.
std::expected<std::string, std::string> fetch_signature(const std::string& address,
                                                        const std::string& ca_file);

// `public_key`: PEM, or the Base64 text of the key's 32 raw bytes; `ca_file` goes to each
// fetch.
std::unique_ptr<platform::InstallerTrust> make_installer_signature_check(std::string public_key,
                                                                        std::string ca_file,
                                                                        SignatureFetch fetch = &fetch_signature);

}  // namespace brevalink
