// The HTTPS test server on 127.0.0.1:9111 (and an untrusted twin on 9112): a Python
// server with a CA and certificates made by openssl for this run. Only one process on the
// machine may hold the ports, so the server holds an flock while it runs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "desktop_session.hpp"

namespace brevalink::testing {

inline constexpr int test_server_port = 9111;
inline constexpr int untrusted_server_port = 9112;

struct Route {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string mode = "length";  // "length", "chunked" (no Content-Length), "short" (half the body)
  std::map<std::string, std::string> headers;  // extra answer headers, such as Location
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string content_type;
  std::string body;
};

class HttpsTestServer {
 public:
  // Makes the certificates and a signing key under a fresh folder, waits for the port
  // lock, and starts the server.
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // The CA that signed the trusted server's certificate.
  std::filesystem::path ca_file() const { return folder_ / "ca.pem"; }
  // The Ed25519 public key that installers are signed with, as PEM.
  std::string signing_public_key() const;
  // A detached Ed25519 signature of the bytes, made with the private key.
  std::string sign(const std::string& bytes) const;

  // "https://127.0.0.1:9111" followed by the path.
  static std::string url(const std::string& path);

  void set_route(const std::string& path, const Route& route);
  void reset();
  std::vector<RecordedRequest> requests();

 private:
  std::string control(const std::string& path, const std::string& body);

  std::filesystem::path folder_;
  int lock_fd_ = -1;
  ChildProcess server_;
};

}  // namespace brevalink::testing
