/*
 * Checks that showing a toast reaches the session bus as a notification call. A dbus-monitor
 * process watching the notifications interface writes to a log named by process id. Once the
 * monitor is on the bus, the test shows one toast and waits for its body text to be logged. It
 * then looks for the method name, app name, icon path, summary and timeout in the log.
 */
#include "platform/toast.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/desktop_session.hpp"
#include "support/files.hpp"

namespace brevalink::testing {
namespace {

TEST(Toasts, ReachTheNotificationServerWithTitleBodyIconAndTimeout) {
  DesktopSession session({.window_manager = false, .notifications = true});
  auto log = artifact_dir() / ("toast-bus-" + std::to_string(getpid()) + ".txt");
  session.start({"dbus-monitor", "--session", "interface='org.freedesktop.Notifications'"},
                {.stdout_path = log});
  // Waiting for NameAcquired means the monitor is listening before the toast goes out.
  ASSERT_TRUE(wait_until([&] { return read_file(log).find("NameAcquired") != std::string::npos; }));

  platform::toasts().show({.summary = "BrevaLink: Activated",
                           .body = "BrevaLink has started successfully.",
                           .icon_path = "/tmp/logo.png",
                           .app_name = "BrevaLink",
                           .timeout_ms = 6000});
  ASSERT_TRUE(wait_until([&] {
    return read_file(log).find("BrevaLink has started successfully.") != std::string::npos;
  }));
  std::string call = read_file(log);
  for (const char* part : {"member=Notify", "string \"BrevaLink\"", "string \"/tmp/logo.png\"",
                           "string \"BrevaLink: Activated\"", "int32 6000"}) {
    EXPECT_NE(call.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace brevalink::testing
