#include "lib/https-client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <strings.h>

#include <mutex>

namespace brevalink {
namespace {

// libcurl has loaded the system's roots into the context's store by the time this runs.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* ca_file) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || X509_STORE_load_file(store, static_cast<const char*>(ca_file)) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

std::expected<CurlEasy, std::string> make_https_client(const std::string& ca_file) {
  static std::once_flag global_init;
  static CURLcode init_result = CURLE_OK;
  std::call_once(global_init, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK) return std::unexpected(curl_easy_strerror(init_result));

  CurlEasy handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("could not create the HTTP client"));
  CURL* h = handle.get();
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_NOSIGNAL, 1L);
  // A proxy's CONNECT answer is no answer of the server: keep it from the head callbacks.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!ca_file.empty()) {
    set(CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
    set(CURLOPT_SSL_CTX_DATA, static_cast<const void*>(ca_file.c_str()));
  }
  if (rc != CURLE_OK) return std::unexpected(curl_easy_strerror(rc));
  return handle;
}

bool FinalHead::complete(CURL* handle, std::string_view line, long& status) {
  if (line.starts_with("HTTP/")) {
    has_location_ = false;
    return false;
  }
  if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    // libcurl follows no empty Location.
    has_location_ = line.find_first_not_of(" \t\r\n", 9) != std::string_view::npos;
    return false;
  }
  if (line != "\r\n" && line != "\n") return false;
  status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return false;
  if (redirects_followed_ && status >= 300 && status < 400 && has_location_) return false;  // libcurl follows it
  return true;
}

}  // namespace brevalink
