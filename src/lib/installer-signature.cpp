#include "lib/installer-signature.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "lib/download-sys.hpp"
#include "lib/https-client.hpp"

namespace brevalink {
namespace {

constexpr std::size_t signature_size = 64;  // Ed25519
constexpr std::size_t max_signature_download = 4096;

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The setting holds the public key as PEM, or as the Base64 text of its 32 raw bytes.
std::expected<Pkey, std::string> load_public_key(const std::string& text) {
  if (text.empty()) return std::unexpected(std::string("no installer signing key is set"));
  if (text.find("-----BEGIN") != std::string::npos) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
      return std::unexpected(std::string("the installer signing key is no Ed25519 public key"));
    return key;
  }
  std::vector<unsigned char> raw(text.size());
  const int length = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  // EVP_DecodeBlock counts the padding bytes as data.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  if (length < 0 || static_cast<std::size_t>(length) - padding != 32)
    return std::unexpected(std::string("the installer signing key is no Ed25519 public key"));
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), 32));
  if (!key) return std::unexpected(std::string("the installer signing key is no Ed25519 public key"));
  return key;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto& body = *static_cast<std::string*>(user);
  const size_t bytes = size * count;
  if (body.size() + bytes > max_signature_download) return 0;
  body.append(data, bytes);
  return bytes;
}

// The whole file is the signed message; mapping it spares a copy of a large installer.
// It is read through the descriptor that the start will use, never through its path.
class MappedFile {
 public:
  explicit MappedFile(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return;
    size_ = static_cast<std::size_t>(info.st_size);
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data != MAP_FAILED) data_ = static_cast<const unsigned char*>(data);
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

class SignatureCheck final : public platform::InstallerTrust {
 public:
  SignatureCheck(std::string public_key, std::string ca_file, SignatureFetch fetch)
      : public_key_(std::move(public_key)), ca_file_(std::move(ca_file)), fetch_(std::move(fetch)) {}

  std::expected<void, std::string> verify_installer(const platform::ProgramFile& file,
                                                    std::string_view link) override {
    auto key = load_public_key(public_key_);
    if (!key) return std::unexpected(key.error());
    const MappedFile content(file.descriptor());
    if (content.data() == nullptr) return std::unexpected(std::string("the installer is empty or unreadable"));
    // The signature sits where the file was fetched from, ".sig" added to the path.
    const auto signature_address = signature_link(link);
    if (!signature_address) return std::unexpected(signature_address.error());
    auto signature = fetch_(*signature_address, ca_file_);
    if (!signature) return std::unexpected(signature.error());
    if (signature->size() != signature_size) return std::unexpected(std::string("the installer signature is malformed"));

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key->get()) != 1)
      return std::unexpected(std::string("the installer signature cannot be checked"));
    if (EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                         signature->size(), content.data(), content.size()) != 1)
      return std::unexpected(std::string("the installer signature does not verify"));
    return {};
  }

 private:
  std::string public_key_;
  std::string ca_file_;
  SignatureFetch fetch_;
};

}  // namespace

std::expected<std::string, std::string> fetch_signature(const std::string& address,
                                                        const std::string& ca_file) {
  auto client = make_https_client(ca_file);
  if (!client) return std::unexpected(client.error());
  std::string body;
  CURL* h = client->get();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK)
    return std::unexpected(fmt::format("signature download failed: {}", curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return std::unexpected(fmt::format("signature download failed: HTTP status {}", status));
  return body;
}

std::unique_ptr<platform::InstallerTrust> make_installer_signature_check(std::string public_key,
                                                                        std::string ca_file,
                                                                        SignatureFetch fetch) {
  return std::make_unique<SignatureCheck>(std::move(public_key), std::move(ca_file), std::move(fetch));
}

}  // namespace brevalink
