#include "support/desktop_session.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace brevalink::testing {
namespace {

TEST(DesktopSession, TypedKeysReachTheTargetWindow) {
  DesktopSession session;
  auto out = std::filesystem::temp_directory_path() / ("target-" + std::to_string(getpid()));
  session.start_text_target(out);
  session.xdotool({"type", "--delay", "5", "hello"});
  session.xdotool({"key", "Return"});
  EXPECT_TRUE(wait_until([&] {
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str() == "hello\n";
  }));
  session.screenshot("desktop_session");
  std::filesystem::remove(out);
}

bool bus_answers(const std::string& address) {
  return run_command({"dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"})
             .exit_code == 0;
}

// As CTest ends a test at its time-out: the test process and the processes it started are
// killed, and no destructor runs.
TEST(DesktopSession, ATestKilledWithItsSessionLeavesNoBusBehind) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setpgid(0, 0);
    close(fds[0]);
    DesktopSession session({.window_manager = false, .notifications = true});
    const std::string line = session.bus_address() + "\n";
    if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(1);
    for (;;) pause();
  }
  close(fds[1]);
  std::string address;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
  close(fds[0]);
  ASSERT_FALSE(address.empty()) << "the session did not start";
  EXPECT_TRUE(bus_answers(address));
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);

  EXPECT_TRUE(wait_until([&] { return !bus_answers(address); })) << "the bus daemon lives on";
  const std::string config_start = "brevalink-bus-" + std::to_string(child) + "-";
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(config_start)) << entry.path();
}

}  // namespace
}  // namespace brevalink::testing
