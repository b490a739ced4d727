// The HTTPS test server on 127.0.0.1:9111 (and an untrusted twin on 9112): a Python
// server with a CA and certificates made by openssl for this run. Only one process on the
// machine may hold the ports, so the server holds an flock while it runs; a port held by a
// process outside that lock is waited for, for a bounded time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "desktop_session.hpp"

namespace brevalink::testing {

inline constexpr int test_server_port = 9111;
inline constexpr int untrusted_server_port = 9112;

struct TestServerOptions {
  int port = test_server_port;
  int untrusted_port = untrusted_server_port;  // 0: no untrusted twin
  // How long a port held by another process is waited for before the start fails.
  std::chrono::seconds port_wait{60};
};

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
  // lock, and starts the server, which waits up to port_wait for ports held by others.
  // Throws when it does not start, with the server's own words (for a busy port: "port N
  // is in use by another process; waited S s for it to be free").
  explicit HttpsTestServer(const TestServerOptions& options = {});
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  const std::filesystem::path& folder() const { return folder_.path; }
  // The CA that signed the trusted server's certificate.
  std::filesystem::path ca_file() const { return folder_.path / "ca.pem"; }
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

  // Members end in reverse order, also when the start fails: the server, then the lock,
  // then the folder.
  struct OwnedFolder {
    std::filesystem::path path;
    ~OwnedFolder();
  };
  struct PortLock {
    int fd = -1;
    ~PortLock();
  };
  OwnedFolder folder_;
  int port_;
  PortLock lock_;
  ChildProcess server_;
};

}  // namespace brevalink::testing
