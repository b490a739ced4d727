#include "assets/window-sensor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/process-flags.hpp"
#include "platform/fake/foreground-fake.hpp"
#include "support/desktop_session.hpp"
#include "support/enabled_apps.hpp"

namespace brevalink {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// One sensor per process: the tests run in order on the same flags.
class WindowSensorTest : public ::testing::Test {
 protected:
  WindowSensorTest()
      : fake_(static_cast<platform::FakeForeground&>(
            platform::foreground().install(std::make_unique<platform::FakeForeground>()))) {
    debug_output = debug_mode = true;
    fake_.add_process(10, "enabled.exe");
    fake_.add_process(20, "disabled.exe");
  }
  ~WindowSensorTest() override {
    stop_window_sensor();
    testing::wait_until([] { return !sensor_running(); });
    debug_output = debug_mode = false;
  }

  // The sensor's checks follow the foreground: proof that a sensor thread is running.
  bool sensor_follows_foreground() {
    fake_.set_foreground(10);
    if (!testing::wait_until([] { return app_allowed.load(); }, 5s)) return false;
    fake_.set_foreground(20);
    return testing::wait_until([] { return !app_allowed.load(); }, 5s);
  }

  static std::string captured(const std::function<void()>& action) {
    ::testing::internal::CaptureStdout();
    action();
    return ::testing::internal::GetCapturedStdout();
  }

  testing::EnabledApps apps_{{"enabled.exe"}};
  platform::FakeForeground& fake_;
};

TEST_F(WindowSensorTest, StartRunsOneSensorThatKeepsTheFlagCurrent) {
  EXPECT_EQ(captured(start_window_sensor), "Running Window Sensor\n");
  EXPECT_TRUE(sensor_follows_foreground());

  std::string again = captured(start_window_sensor);
  EXPECT_THAT(again, HasSubstr("Window sensor already running\n"));
  EXPECT_THAT(again, Not(HasSubstr("Running Window Sensor")));
  EXPECT_TRUE(sensor_follows_foreground());
}

TEST_F(WindowSensorTest, StopEndsTheSensorAndALaterStartMakesANewOne) {
  start_window_sensor();
  ASSERT_TRUE(sensor_running());
  EXPECT_THAT(captured(stop_window_sensor), HasSubstr("Window sensor closed\n"));
  EXPECT_FALSE(sensor_keep_running());
  ASSERT_TRUE(testing::wait_until([] { return !sensor_running(); }, 5s));

  EXPECT_THAT(captured(start_window_sensor), HasSubstr("Running Window Sensor\n"));
  EXPECT_TRUE(sensor_follows_foreground());
}

TEST_F(WindowSensorTest, StartRightAfterStopKeepsTheEndingSensorGoing) {
  start_window_sensor();
  ASSERT_TRUE(sensor_follows_foreground());
  stop_window_sensor();
  // The stopped thread has not reached its next pass yet.
  EXPECT_THAT(captured(start_window_sensor), HasSubstr("Window sensor already running\n"));
  EXPECT_TRUE(sensor_keep_running());
  // Later passes of that thread still run the check.
  EXPECT_TRUE(sensor_follows_foreground());
  EXPECT_TRUE(sensor_follows_foreground());
  EXPECT_TRUE(sensor_running());
}

}  // namespace
}  // namespace brevalink
