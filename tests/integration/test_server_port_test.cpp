// The HTTPS test server's start when its port is held by a socket outside its lock: it
// waits for the port, and when the port stays busy it says so. The tests take a free port
// of their own, so they never wait on, or get in the way of, a server on 9111.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/https_test_server.hpp"

namespace brevalink::testing {
namespace {

// A listening socket on a free port of 127.0.0.1, closed when it ends or on release().
class HeldPort {
 public:
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 1) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("could not hold a port");
    port_ = ntohs(address.sin_port);
  }
  ~HeldPort() { release(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  int port() const { return port_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(TestServerPort, WaitsForAPortHeldByAnotherSocketAndStartsOnceItIsFree) {
  HeldPort held;
  std::atomic<bool> released = false;
  std::jthread releaser([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    released = true;
    held.release();
  });
  std::optional<HttpsTestServer> server;
  try {
    server.emplace(TestServerOptions{.port = held.port(), .untrusted_port = 0, .port_wait = std::chrono::seconds(30)});
  } catch (const std::exception& error) {
    FAIL() << error.what();
  }
  EXPECT_TRUE(released) << "the server started while the port was still held";
  // It answers on the port it waited for.
  server->reset();
  EXPECT_TRUE(server->requests().empty());
  // Its port lock leaves no file behind.
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(PortLock::path_for(held.port())));
}

// The flock requests that wait on the file, as /proc/locks lists them ("->" lines, whose
// device field ends in the inode number).
int lock_waiters(const std::filesystem::path& file) {
  struct stat named {};
  if (::stat(file.c_str(), &named) != 0) return 0;
  const std::string inode = ":" + std::to_string(named.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  int count = 0;
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) ++count;
  return count;
}

// A holder waiting on the lock of a file that its holder removed at the end must not share
// the port with one that comes afterwards and makes the file anew.
TEST(TestServerPort, ThePortLockHasOneHolderAtATimeAcrossTheRemovalOfItsFile) {
  const int port = HeldPort().port();
  const auto path = PortLock::path_for(port);
  auto first = std::make_unique<PortLock>(port);

  std::atomic<bool> second_holds = false;
  std::atomic<bool> release_second = false;
  auto let_go = [&] {
    first.reset();
    release_second = true;
    release_second.notify_all();
  };
  std::jthread second([&] {
    PortLock lock(port);
    second_holds = true;
    release_second.wait(false);
  });
  std::atomic<bool> third_holds = false;
  std::optional<std::jthread> third;
  // Whatever fails below, the threads are let go before they are joined.
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } finally{[&] {
    let_go();
    third.reset();
  }};

  ASSERT_TRUE(wait_until([&] { return lock_waiters(path) == 1; }));
  first.reset();
  ASSERT_TRUE(wait_until([&] { return second_holds.load(); }));

  third.emplace([&] {
    PortLock lock(port);
    third_holds = true;
  });
  ASSERT_TRUE(wait_until([&] { return third_holds || lock_waiters(path) == 1; }));
  EXPECT_FALSE(third_holds) << "two holders of the port lock at once";
  let_go();
  second.join();
  third.reset();
  EXPECT_TRUE(third_holds);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TestServerPort, SaysThePortIsBusyWhenItStaysHeld) {
  HeldPort held;
  try {
    HttpsTestServer server({.port = held.port(), .untrusted_port = 0, .port_wait = std::chrono::seconds(1)});
    FAIL() << "the server started on a held port";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what())
                  .find("port " + std::to_string(held.port()) +
                        " is in use by another process; waited 1 s for it to be free"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace brevalink::testing
