/*
 * Tests the background window sensor. start_window_sensor runs one thread that keeps app_allowed
 * in step with whether the foreground process is enabled, and a second start reports the running
 * thread instead of making another. stop_window_sensor clears the keep-running flag and reports
 * closing only when a sensor exists. The fixture installs a fake with enabled pid 10 and disabled
 * pid 20, and its destructor waits for the thread to end so each test begins without one.
 * GatedForeground wraps the fake to park the sensor thread inside a foreground query, which lets a
 * stop and a start land between two passes.
 */
#include "assets/window-sensor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "lib/process-flags.hpp"
#include "platform/fake/foreground-fake.hpp"
#include "support/desktop_session.hpp"
#include "support/enabled_apps.hpp"

namespace brevalink {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Holds every foreground query while closed, so that the sensor can be caught inside a
// check, before its next pass, whatever the machine's timing.
class GatedForeground final : public platform::Foreground {
 public:
  // Every call except foreground_process_id is passed straight to inner_.
  explicit GatedForeground(platform::Foreground& inner) : inner_(inner) {}

  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool holding() {
    std::lock_guard lock(mutex_);
    return held_ > 0;
  }

  // held_ counts the callers parked on the gate. The inner query runs after the lock is released,
  // so a slow inner call does not block close, open or holding.
  std::uint32_t foreground_process_id() override {
    {
      std::unique_lock lock(mutex_);
      ++held_;
      // The predicate covers spurious wake-ups, so a caller leaves only once open_ is true.
      changed_.wait(lock, [&] { return open_; });
      --held_;
    }
    return inner_.foreground_process_id();
  }
  std::optional<std::string> image_path(std::uint32_t pid) override {
    return inner_.image_path(pid);
  }
  std::optional<std::vector<platform::ProcessEntry>> process_snapshot() override {
    return inner_.process_snapshot();
  }
  void wait_for_change(std::chrono::milliseconds timeout) override {
    inner_.wait_for_change(timeout);
  }
  void wake() override { inner_.wake(); }
  std::uint64_t input_focus() override { return inner_.input_focus(); }

 private:
  platform::Foreground& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The gate starts open, so installing it changes nothing until close is called.
  bool open_ = true;
  int held_ = 0;
};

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
    // Without this wait, a sensor thread from one test could still be changing app_allowed while
    // the next test runs.
    testing::wait_until([] { return !sensor_running(); });
    debug_output = debug_mode = false;
  }

  // The sensor's checks follow the foreground: proof that a sensor thread is running.
  bool sensor_follows_foreground() {
    fake_.set_foreground(10);
    // Each half has a 5-second limit. If the flag never turns true, the second half is skipped and
    // false is returned.
    if (!testing::wait_until([] { return app_allowed.load(); }, 5s)) return false;
    fake_.set_foreground(20);
    // Switching back to the disabled pid shows the thread keeps checking, not just that the flag
    // was set once.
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
  // An exact match: the first start prints this line and nothing else.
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
  // The flag drops at once while the thread may still be running; the wait below is for the
  // thread's exit.
  EXPECT_FALSE(sensor_keep_running());
  ASSERT_TRUE(testing::wait_until([] { return !sensor_running(); }, 5s));

  EXPECT_THAT(captured(start_window_sensor), HasSubstr("Running Window Sensor\n"));
  EXPECT_TRUE(sensor_follows_foreground());
}

// The program's end stops the sensor whether or not expansion was ever switched on.
TEST_F(WindowSensorTest, AStopSaysClosedOnlyWhenASensorRan) {
  // A sensor left over from an earlier test must have ended first, or the empty-output check would
  // fail.
  ASSERT_TRUE(testing::wait_until([] { return !sensor_running(); }, 5s));
  EXPECT_EQ(captured(stop_window_sensor), "");
  start_window_sensor();
  EXPECT_EQ(captured(stop_window_sensor), "Window sensor closed\n");
  ASSERT_TRUE(testing::wait_until([] { return !sensor_running(); }, 5s));
  EXPECT_EQ(captured(stop_window_sensor), "");
}

TEST_F(WindowSensorTest, StartRightAfterStopKeepsTheEndingSensorGoing) {
  start_window_sensor();
  ASSERT_TRUE(sensor_follows_foreground());
  auto& gate = static_cast<GatedForeground&>(
      platform::foreground().install(std::make_unique<GatedForeground>(fake_)));
  struct Reopen {
    GatedForeground& gate;
    // This runs on every exit from the test, including a failed ASSERT. It releases the parked
    // thread so the fixture's destructor does not wait on it forever.
    ~Reopen() { gate.open(); }
  } reopen{gate};
  gate.close();
  // Once the thread is held, it is inside a check and has not yet looked at its keep-running flag
  // for the next pass.
  ASSERT_TRUE(testing::wait_until([&] { return gate.holding(); }, 5s));
  stop_window_sensor();
  // The stopped thread is inside a check: it has not reached its next pass yet.
  EXPECT_THAT(captured(start_window_sensor), HasSubstr("Window sensor already running\n"));
  EXPECT_TRUE(sensor_keep_running());
  gate.open();
  // Later passes of that thread still run the check.
  EXPECT_TRUE(sensor_follows_foreground());
  EXPECT_TRUE(sensor_follows_foreground());
  EXPECT_TRUE(sensor_running());
}

}  // namespace
}  // namespace brevalink
