/*
 * Runs the HTTPS test server as a Python child and drives it over its control routes. The
 * constructor makes a temporary folder with trusted and untrusted certificate sets and an Ed25519
 * key pair, takes the machine-wide PortLock, starts the server and waits for its ready file.
 * Routes, reset and the request record all pass through control(), which posts to the instance's
 * port checked against the folder's CA. SilentPort is separate: a listening loopback socket that
 * is never answered.
 */
#include "https_test_server.hpp"
#include "support/files.hpp"

#include <curl/curl.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace brevalink::testing {
namespace {

void must(const std::vector<std::string>& argv) {
  // Throws on a non-zero exit; the message names the first two arguments, so argv needs at least
  // two.
  if (run_command(argv).exit_code != 0) throw std::runtime_error("command failed: " + argv[0] + " " + argv[1]);
}

std::string base64(const std::string& bytes) {
  // Room for the encoding plus the NUL that EVP_EncodeBlock appends: 5 bytes give 4*((5+2)/3)+1 =
  // 9, and the returned length 8 drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A CA and a certificate for 127.0.0.1 and localhost signed by it, as prefix-ca.pem,
// prefix-cert.pem and prefix-key.pem (the trusted set has the prefix "").
void make_certificates(const std::filesystem::path& dir, const std::string& prefix) {
  auto p = [&](const std::string& name) { return (dir / (prefix + name)).string(); };
  must({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
        p("ca-key.pem"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=BrevaLink Test CA " + prefix,
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  // An unencrypted server key and a signing request; the names the certificate answers to come
  // from ext.cnf below.
  must({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
        p("key.pem"), "-out", p("csr.pem"), "-subj", "/CN=127.0.0.1"});
  std::ofstream(p("ext.cnf")) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  // The CA signs the request with the subjectAltName extension; -CAcreateserial writes a serial
  // file beside the CA.
  must({"openssl", "x509", "-req", "-in", p("csr.pem"), "-CA", p("ca.pem"), "-CAkey", p("ca-key.pem"),
        "-CAcreateserial", "-out", p("cert.pem"), "-days", "2", "-extfile", p("ext.cnf")});
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  // Returning the full count tells libcurl all bytes were taken; any other count would abort the
  // transfer.
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

SilentPort::SilentPort() {
  // Non-blocking, so accept4 in connections() returns an error instead of waiting once the queue
  // is empty.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, so bind takes a free port that getsockname reads back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("silent port: listen failed");
  }
  port_ = ntohs(address.sin_port);
}

SilentPort::~SilentPort() { ::close(listener_); }

std::string SilentPort::url(const std::string& scheme, const std::string& path) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

int SilentPort::connections() {
  int count = 0;
  // Each pending connection is accepted and closed at once; only connections not taken by an
  // earlier call are counted.
  for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(client)) ++count;
  return count;
}

HttpsTestServer::HttpsTestServer(const TestServerOptions& options) : port_(options.port) {
  char pattern[] = "/tmp/brevalink-https-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  folder_.path = pattern;
  make_certificates(folder_.path, "");
  make_certificates(folder_.path, "untrusted-");
  must({"openssl", "genpkey", "-algorithm", "ed25519", "-out", (folder_.path / "sign-key.pem").string()});
  must({"openssl", "pkey", "-in", (folder_.path / "sign-key.pem").string(), "-pubout", "-out",
        (folder_.path / "sign-pub.pem").string()});

  // Taken after openssl has made the files and before the server starts.
  lock_.emplace(port_);

  const auto ready = folder_.path / "ready";
  const auto script = std::filesystem::path(BREVALINK_SOURCE_DIR) / "tests/fixtures/server/https_server.py";
  std::vector<std::string> argv{"python3", script.string(), "--port", std::to_string(port_), "--cert",
                                (folder_.path / "cert.pem").string(), "--key", (folder_.path / "key.pem").string(),
                                "--ready-file", ready.string(), "--port-wait",
                                std::to_string(options.port_wait.count())};
  if (options.untrusted_port != 0)
    argv.insert(argv.end(), {"--untrusted-port", std::to_string(options.untrusted_port), "--untrusted-cert",
                             (folder_.path / "untrusted-cert.pem").string(), "--untrusted-key",
                             (folder_.path / "untrusted-key.pem").string()});
  server_ = spawn_process(argv, {.stderr_path = folder_.path / "server.log"});
  // The server ends by itself when the wait for a busy port runs out; the extra time is
  // for its start on a loaded machine.
  if (!wait_until([&] { return std::filesystem::exists(ready) || !server_.running(); },
                  options.port_wait + std::chrono::seconds(20)) ||
      !std::filesystem::exists(ready))
    throw std::runtime_error("test server did not start: " + read_file(folder_.path / "server.log"));
}

HttpsTestServer::~HttpsTestServer() = default;

// The error_code overload keeps remove_all from throwing inside a destructor; the path is empty
// when mkdtemp failed.
HttpsTestServer::OwnedFolder::~OwnedFolder() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::filesystem::path PortLock::path_for(int port) {
  return "/tmp/brevalink-test-port-" + std::to_string(port) + ".lock";
}

PortLock::PortLock(int port) : path_(path_for(port)) {
  for (;;) {
    // O_NOFOLLOW makes open fail when the path is a symbolic link; the 0666 mode is still cut by
    // the umask.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) throw std::runtime_error("port lock failed");
    if (::flock(fd, LOCK_EX) != 0) {
      ::close(fd);
      throw std::runtime_error("port lock failed");
    }
    // The file locked is still the one of the path, not one its holder removed at its end.
    struct stat held {};
    struct stat named {};
    // Matching device and inode show the path still names the locked file; otherwise the holder
    // unlinked it and the loop opens the new one.
    if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
}

PortLock::~PortLock() {
  // Removed before the lock is let go: a process that opens the path afterwards makes a
  // new file, and one that waits on this one sees that it is gone.
  ::unlink(path_.c_str());
  ::close(fd_);
}

std::string HttpsTestServer::signing_public_key() const { return read_file(folder_.path / "sign-pub.pem"); }

// Both files live in the server folder and are overwritten on each call; -rawin makes pkeyutl sign
// the message itself, as Ed25519 needs.
std::string HttpsTestServer::sign(const std::string& bytes) const {
  const auto message = folder_.path / "to-sign.bin";
  const auto signature = folder_.path / "to-sign.sig";
  std::ofstream(message, std::ios::binary) << bytes;
  must({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", (folder_.path / "sign-key.pem").string(), "-in",
        message.string(), "-out", signature.string()});
  return read_file(signature);
}

// Uses the default port constant, not the port given to this instance.
std::string HttpsTestServer::url(const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(test_server_port) + path;
}

// Sends a POST, since CURLOPT_POSTFIELDS is set, to the instance's own port and gives the answer
// body.
std::string HttpsTestServer::control(const std::string& path, const std::string& body) {
  CURL* h = curl_easy_init();
  std::string answer;
  const std::string address = "https://127.0.0.1:" + std::to_string(port_) + path;
  const std::string ca = ca_file().string();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  // "*" turns off any proxy from the environment for this request.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  // Only a transfer failure throws; the HTTP status of the answer is not checked.
  if (rc != CURLE_OK) throw std::runtime_error(std::string("test server control failed: ") + curl_easy_strerror(rc));
  return answer;
}

void HttpsTestServer::set_route(const std::string& path, const Route& route) {
  // The body travels as base64 so arbitrary bytes fit into the JSON string.
  nlohmann::json spec = {{"path", path},
                         {"status", route.status},
                         {"content_type", route.content_type},
                         {"body_b64", base64(route.body)},
                         {"mode", route.mode},
                         {"headers", route.headers},
                         {"pad", route.pad},
                         {"interval", route.interval_seconds}};
  if (route.announce) spec["announce"] = *route.announce;
  control("/_control/route", spec.dump());
}

void HttpsTestServer::reset() { control("/_control/reset", "{}"); }

std::vector<RecordedRequest> HttpsTestServer::requests() {
  std::vector<RecordedRequest> list;
  // at() throws when a recorded entry lacks one of the four keys.
  for (const auto& item : nlohmann::json::parse(control("/_control/requests", "{}")))
    list.push_back({item.at("method"), item.at("path"), item.at("content_type"), item.at("body")});
  return list;
}

}  // namespace brevalink::testing
