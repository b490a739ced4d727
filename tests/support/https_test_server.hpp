// The HTTPS test server on 127.0.0.1:9111 (and an untrusted twin on 9112): a Python
// server with a CA and certificates made by openssl for this run. Only one process on the
// machine may hold the ports, so the server holds an flock while it runs; a port held by a
// process outside that lock is waited for, for a bounded time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <map>
#include <optional>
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
  // "length", "chunked" (no Content-Length), "short" (half the body, then the end),
  // "stall" (half the body, then silence), "trickle" (a byte per interval)
  std::string mode = "length";
  std::map<std::string, std::string> headers;  // extra answer headers, such as Location
  std::size_t pad = 0;  // blanks before the body, made by the server
  std::optional<std::uint64_t> announce;  // "length": this Content-Length, then the body, then the end
  double interval_seconds = 0;  // "trickle"
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string content_type;
  std::string body;
};

// A port on 127.0.0.1 whose connections the kernel completes and nobody ever reads or
// answers: no TLS, no HTTP. The test tells whether anything connected.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& scheme, const std::string& path) const;
  // Takes the connections made so far and counts them.
  int connections();

 private:
  int listener_ = -1;
  int port_ = 0;
};

// The lock of one test server port, shared by every test process on the machine: a file in
// the temporary folder, locked with flock for the lock's life and removed, still locked,
// at its end, so nothing is left behind. A waiter that then gets the lock of the removed
// file lets it go and takes the file made after it.
class PortLock {
 public:
  explicit PortLock(int port);  // waits for the lock; throws when it cannot be taken
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  static std::filesystem::path path_for(int port);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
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
  OwnedFolder folder_;
  int port_;
  std::optional<PortLock> lock_;
  ChildProcess server_;
};

}  // namespace brevalink::testing
