/*
 * Tests that the foreground window's process id and executable name are read through a fake
 * platform layer, and that check_foreground_app allows only enabled, non-ignored executables and
 * empties the typed buffer only when a different enabled process comes forward. Each fixture
 * installs a fresh FakeForeground into platform::foreground() and keeps the returned reference.
 * Processes, snapshot availability and the foreground pid are set on that fake before the code
 * under test queries it. The debug flags are on for the length of each test.
 */
#include "lib/windowManager.hpp"

#include <gtest/gtest.h>

#include "assets/typing-path.hpp"
#include "assets/window-sensor.hpp"
#include "lib/process-flags.hpp"
#include "platform/fake/foreground-fake.hpp"
#include "support/enabled_apps.hpp"

namespace brevalink {
namespace {

class ForegroundTest : public ::testing::Test {
 protected:
  // install returns the installed object as the base type, and the cast back is what lets the
  // tests reach the fake's setters.
  ForegroundTest()
      : fake_(static_cast<platform::FakeForeground&>(
            platform::foreground().install(std::make_unique<platform::FakeForeground>()))) {
    debug_output = debug_mode = true;
  }
  // Both flags are process-wide, so they are switched off again for whatever test runs next.
  ~ForegroundTest() override { debug_output = debug_mode = false; }

  platform::FakeForeground& fake_;
};

TEST_F(ForegroundTest, ExecutableNameComesFromThePathOrElseTheProcessList) {
  struct Case {
    const char* what;
    std::string exe;
    bool path_readable;
    bool snapshot_available;
    std::string expected;
    // How many process-list snapshots the lookup should take: zero when the image path is
    // readable, and one when the name has to come from the list.
    int snapshots_taken;
  };
  // The last case gives a 14-byte name, the 11 characters of secured.exe followed by three NULs,
  // which must come back as the 11 characters alone.
  const Case cases[] = {
      {"path readable", "WINWORD.EXE", true, true, "WINWORD.EXE", 0},
      {"path unreadable", "secured.exe", false, true, "secured.exe", 1},
      {"path unreadable, no list", "secured.exe", false, false, "", 1},
      {"invalid UTF-8 replaced", "a\xFF" "b", true, true, "a\xEF\xBF\xBD" "b", 0},
      {"list name without its NUL padding", std::string("secured.exe\0\0\0", 14), false, true, "secured.exe", 1},
  };
  // Each case installs its own fake, so snapshot_count starts from zero and no process from an
  // earlier case stays listed.
  for (const auto& c : cases) {
    auto& fake = static_cast<platform::FakeForeground&>(
        platform::foreground().install(std::make_unique<platform::FakeForeground>()));
    // A second process under another pid shows that the name is matched by pid, not taken from the
    // first entry in the list.
    fake.add_process(7, "other.exe");
    fake.add_process(42, c.exe, c.path_readable);
    fake.set_snapshot_available(c.snapshot_available);
    fake.set_foreground(42);
    WindowInfo info = get_foreground_window_info();
    EXPECT_EQ(info.pid, 42u) << c.what;
    EXPECT_EQ(info.exe_name, c.expected) << c.what;
    EXPECT_EQ(fake.snapshot_count(), c.snapshots_taken) << c.what;
  }
}

// Pid 0 stands for no foreground window; no name is looked up for it.
TEST_F(ForegroundTest, NoForegroundWindowGivesPidZeroAndNoName) {
  fake_.set_foreground(0);
  WindowInfo info = get_foreground_window_info();
  EXPECT_EQ(info.pid, 0u);
  EXPECT_EQ(info.exe_name, "");
}

// Pid 99 is never added to the fake, so neither the path nor the process list can name it.
TEST_F(ForegroundTest, PidWithoutAnyProcessEntryGivesAnEmptyName) {
  fake_.set_foreground(99);
  EXPECT_EQ(get_foreground_window_info().exe_name, "");
}

// Each test uses pids of its own: the last enabled pid is never cleared.
class CheckForegroundTest : public ForegroundTest {
 protected:
  // Types one byte into the buffer (no tree is loaded, so nothing is planned).
  static void type_byte() { handle_typed_text("q"); }

  // Brings the pid to the front, checks, and tells whether the buffer was emptied and the
  // change line written.
  struct Outcome {
    // What check_foreground_app returned.
    bool allowed;
    // True when typed_buffer was empty afterwards; the byte typed first makes an empty buffer
    // proof that the check cleared it.
    bool reset;
    // True when the change message appeared on the captured stdout.
    bool line;
  };
  Outcome bring_to_front(std::uint32_t pid) {
    // Without this byte an empty buffer could not be told apart from a buffer that was never
    // filled.
    type_byte();
    fake_.set_foreground(pid);
    ::testing::internal::CaptureStdout();
    bool allowed = check_foreground_app();
    std::string out = ::testing::internal::GetCapturedStdout();
    return {allowed, typed_buffer().empty(),
            out.find("Window Change buffer sense\n") != std::string::npos};
  }

  // explorer.exe is in the enabled list on purpose: the first test shows that an ignored
  // executable stays refused even then.
  testing::EnabledApps apps_{{"WINWORD.EXE", "explorer.exe", "secured.exe"}};
};

TEST_F(CheckForegroundTest, IgnoredProcessIsNeverAllowedEvenWhenEnabled) {
  fake_.add_process(1001, "explorer.exe");
  auto outcome = bring_to_front(1001);
  EXPECT_FALSE(outcome.allowed);
  EXPECT_FALSE(outcome.reset);
  EXPECT_FALSE(outcome.line);
}

TEST_F(CheckForegroundTest, NamesCompareExactly) {
  fake_.add_process(1101, "winword.exe");
  fake_.add_process(1102, "WINWORD.EXE ");
  EXPECT_FALSE(bring_to_front(1101).allowed);
  EXPECT_FALSE(bring_to_front(1102).allowed);
  // Pid 0, no foreground window, is refused like any unknown name.
  EXPECT_FALSE(bring_to_front(0).allowed);
}

TEST_F(CheckForegroundTest, BufferIsEmptiedOnlyWhenAnotherEnabledProcessComesToTheFront) {
  fake_.add_process(1201, "WINWORD.EXE");
  fake_.add_process(1202, "WINWORD.EXE");  // a second instance
  fake_.add_process(1203, "notes.exe");    // not enabled
  fake_.add_process(1204, "explorer.exe");  // ignored

  struct Step {
    std::uint32_t pid;
    bool allowed;
    bool reset;
  };
  // A reset happens only when the allowed pid differs from the last allowed one. The refused
  // visits to 1203 and 1204 leave that pid at 1202, so coming back to 1202 resets nothing, while
  // 1201 right after does reset.
  const Step steps[] = {
      {1201, true, true},    // first enabled application
      {1201, true, false},   // the same one a second later
      {1202, true, true},    // another process of the same executable
      {1203, false, false},  // away to a disabled one ...
      {1204, false, false},  // ... and an ignored one ...
      {1202, true, false},   // ... and back: nothing to reset
      {1201, true, true},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    auto outcome = bring_to_front(steps[i].pid);
    EXPECT_EQ(outcome.allowed, steps[i].allowed) << "step " << i;
    EXPECT_EQ(outcome.reset, steps[i].reset) << "step " << i;
    // The change line is expected exactly when a reset is expected.
    EXPECT_EQ(outcome.line, steps[i].reset) << "step " << i;
  }
  EXPECT_EQ(last_foreground_pid(), 1201u);
}

TEST_F(CheckForegroundTest, ProcessThatCannotBeOpenedStillCountsByItsListedName) {
  fake_.add_process(1301, "secured.exe", /*path_readable=*/false);
  auto outcome = bring_to_front(1301);
  EXPECT_TRUE(outcome.allowed);
  EXPECT_TRUE(outcome.reset);
}

TEST_F(CheckForegroundTest, EmptyNameInTheListDoesNotEnableUnknownExecutables) {
  apps_.set({"", "WINWORD.EXE"});
  // This test calls the check directly, so no byte is typed and no output is captured. The unknown
  // pid gives an empty name, which must not match the "" entry.
  fake_.set_foreground(1401);  // no such process: the name is empty
  EXPECT_FALSE(check_foreground_app());
}

}  // namespace
}  // namespace brevalink
