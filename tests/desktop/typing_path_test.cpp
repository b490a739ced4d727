// The typing path end to end: a real xterm in front, keys typed with xdotool, the real hook,
// worker, planner and synthesis, with the listeners registered as at start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <stdexcept>
#include <sstream>

#include "assets/typing-path.hpp"
#include "assets/typing-worker.hpp"
#include "assets/window-sensor.hpp"
#include "lib/process-flags.hpp"
#include "lib/windowManager.hpp"
#include "platform/input-hook.hpp"
#include "platform/input-synthesis.hpp"
#include "support/desktop_session.hpp"
#include "support/enabled_apps.hpp"
#include "support/typing_lines.hpp"
#include "support/typing_listeners.hpp"

namespace brevalink::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The hook of the process binds to the first display it sees, so all tests share one.
class TypingDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = open_desktop();
    folder_ = new TempFolder();
    apps_ = new EnabledApps({"xterm"});
    load_tree_fixture(fs::path(BREVALINK_SOURCE_DIR) / "tests/fixtures/typing-tree.json");
  }
  static void TearDownTestSuite() {
    // Nothing may still talk to the desktop when it goes away.
    stop_window_sensor();
    wait_until([] { return !sensor_running(); });
    platform::input_hook_facility().get().stop_listening();
    delete apps_;
    delete folder_;
    session_.reset();
  }

  // A new xterm in front, recognised as the enabled application, with an empty record.
  struct Target {
    std::string window;
    fs::path file;
  };
  Target open_target(const std::string& name) {
    Target target{"", folder_->path() / (name + ".txt")};
    target.window = session_->start_text_target(target.file);
    wait_until_front(target.window, true);
    return target;
  }

  // Keys typed before the hook records are lost. A Shift press, which types nothing, shows
  // when it does.
  static bool hook_records() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      session_->xdotool({"keydown", "Shift_L"});
      bool seen = wait_until([] { return hook_instance().shift_down(); }, 2s);
      session_->xdotool({"keyup", "Shift_L"});
      if (seen && wait_until([] { return !hook_instance().shift_down(); }, 2s)) return true;
    }
    return false;
  }

  // Waits until the foreground check has seen the window (the window sensor runs it).
  static void wait_until_front(const std::string& window, bool enabled) {
    auto pid_text = run_command({"xdotool", "getwindowpid", window}).output;
    std::uint32_t pid = static_cast<std::uint32_t>(std::stoul(pid_text));
    start_typing_listeners();
    if (enabled) {
      ASSERT_TRUE(wait_until([&] { return app_allowed && last_foreground_pid() == pid; }));
      ASSERT_TRUE(hook_records());
    } else {
      ASSERT_TRUE(wait_until([] { return !app_allowed; }));
    }
    reset_typed_buffer();
  }

  static void type(const std::string& text) {
    session_->xdotool({"type", "--delay", "30", text});
  }
  // Key names separated by blanks, pressed and released one after another.
  static void press(const std::string& keys) {
    std::vector<std::string> args{"key", "--delay", "30"};
    std::istringstream names(keys);
    for (std::string name; names >> name;) args.push_back(name);
    session_->xdotool(args);
  }

  // Waits until every key handed to the worker so far has been handled and typed: the
  // record changes before the replacement is sent.
  static void drain_typing_worker() {
    std::promise<void> done;
    auto future = done.get_future();
    typing_worker().submit([&] { done.set_value(); });
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  }

  static bool file_becomes(const fs::path& file, const std::string& expected) {
    return wait_until([&] { return read_file(file) == expected; });
  }

  static inline std::unique_ptr<DesktopSession> session_;
  static inline TempFolder* folder_ = nullptr;
  static inline EnabledApps* apps_ = nullptr;
};

TEST_F(TypingDesktopTest, ShorthandExpandsAndTypingGoesOnAfterIt) {
  auto target = open_target("expand");
  type("ok tnx for it");
  EXPECT_TRUE(wait_until([] { return typed_buffer() == "ok thanks for it"; }))
      << typed_buffer();
  drain_typing_worker();
  session_->screenshot("typing_expand");
  press("Return");
  EXPECT_TRUE(file_becomes(target.file, "ok thanks for it\n")) << ::testing::PrintToString(read_file(target.file));
  // The program's own Backspaces and letters were not recorded as typing.
  EXPECT_EQ(typed_buffer(), "ok thanks for it");
}

TEST_F(TypingDesktopTest, CaseOfTheShorthandReachesTheScreen) {
  auto target = open_target("case");
  // The case is carried along the common ending of shorthand and output. The last key is
  // typed without Shift: a Shift still held while the replacement is typed turns all of it
  // into capitals.
  const std::pair<const char*, const char*> cases[] = {
      {" bdAy", " birthdAy"},
      {" bDay", " birthDay"},
      {" Bday", " birthday"},  // b and h differ: nothing carried
      {" bday", " birthday"},
  };
  std::string expected;
  for (const auto& [typed, shown] : cases) {
    reset_typed_buffer();
    type(typed);
    EXPECT_TRUE(wait_until([&] { return typed_buffer() == shown; })) << typed;
    drain_typing_worker();
    press("Return");
    expected += std::string(shown) + "\n";
    EXPECT_TRUE(file_becomes(target.file, expected)) << typed << ": " << ::testing::PrintToString(read_file(target.file));
  }
}

TEST_F(TypingDesktopTest, BackspaceEditsTheRecordAndArrowsClearIt) {
  auto target = open_target("edit");
  type("tnq");
  press("BackSpace");
  type("x");  // the record is "tnx" again
  EXPECT_TRUE(wait_until([] { return typed_buffer() == "thanks"; })) << typed_buffer();
  drain_typing_worker();
  press("Return");
  EXPECT_TRUE(file_becomes(target.file, "thanks\n")) << ::testing::PrintToString(read_file(target.file));

  reset_typed_buffer();
  type(" tn");
  press("Left");
  EXPECT_TRUE(wait_until([] { return typed_buffer().empty(); })) << typed_buffer();
  press("Right");
  type("x");
  EXPECT_TRUE(wait_until([] { return typed_buffer() == "x"; })) << typed_buffer();
  press("Return");
  EXPECT_TRUE(wait_until([&] { return read_file(target.file).ends_with("x\n"); }));
  EXPECT_THAT(read_file(target.file), ::testing::Not(::testing::HasSubstr("thanks\nthanks")));
}

TEST_F(TypingDesktopTest, AnotherEnabledProcessResetsAndADisabledOneGetsNothing) {
  auto first = open_target("first");
  type(" tn");
  ASSERT_TRUE(wait_until([] { return typed_buffer() == " tn"; }));

  // A second xterm: the same executable, another process.
  auto second_file = folder_->path() / "second.txt";
  auto second = session_->start_text_target(second_file);
  EXPECT_TRUE(wait_until([] { return typed_buffer().empty(); })) << typed_buffer();
  type("x");
  press("Return");
  EXPECT_TRUE(file_becomes(second_file, "x\n")) << ::testing::PrintToString(read_file(second_file));

  // An xterm under another executable name is not enabled.
  auto plain_binary = folder_->path() / "plainterm";
  fs::copy_file("/usr/bin/xterm", plain_binary);
  auto plain_file = folder_->path() / "plain.txt";
  session_->start({plain_binary.string(), "-T", "plain-target", "-e", "sh", "-c",
                   "cat > '" + plain_file.string() + "'"},
                  {.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}});
  std::string plain;
  ASSERT_TRUE(wait_until([&] {
    auto found = run_command({"xdotool", "search", "--name", "plain-target"});
    plain = found.output.substr(0, found.output.find('\n'));
    return found.exit_code == 0 && !plain.empty();
  }));
  ASSERT_TRUE(session_->activate(plain));
  // A click re-checks at once.
  session_->xdotool({"mousemove", "--window", plain, "20", "20", "click", "1"});
  wait_until_front(plain, false);
  type(" tnx");
  press("Return");
  EXPECT_TRUE(file_becomes(plain_file, " tnx\n")) << ::testing::PrintToString(read_file(plain_file));
  EXPECT_EQ(typed_buffer(), "");
  session_->screenshot("typing_disabled");
}

TEST_F(TypingDesktopTest, CapsLockAndShiftGiveTheRightCharacters) {
  auto target = open_target("modifiers");
  struct Case {
    bool caps;
    bool shift;
    const char* shown;
  };
  const Case cases[] = {
      {true, false, " THANKS"},
      {false, true, " THANKS"},
      {true, true, " thanks"},
  };
  std::string expected;
  for (const auto& c : cases) {
    reset_typed_buffer();
    if (c.caps) press("Caps_Lock");
    press("space");
    if (c.shift) session_->xdotool({"keydown", "Shift_L"});
    press("t n x");
    EXPECT_TRUE(wait_until([] { return typed_buffer() == " thanks"; })) << typed_buffer();
    // The modifiers may change only once the replacement has been typed.
    drain_typing_worker();
    session_->screenshot(std::string("typing_modifiers_") + (c.caps ? "caps" : "") + (c.shift ? "shift" : ""));
    if (c.shift) session_->xdotool({"keyup", "Shift_L"});
    if (c.caps) press("Caps_Lock");
    press("Return");
    expected += std::string(c.shown) + "\n";
    EXPECT_TRUE(file_becomes(target.file, expected)) << ::testing::PrintToString(read_file(target.file));
  }
}

TEST_F(TypingDesktopTest, FastTypingAroundShorthandsKeepsEveryKeyInItsPlace) {
  // Lines of words and shorthands, long replacements among them, typed as a fast typist
  // does: the next keys often reach the terminal before the replacement has gone out.
  load_typing_lines_tree();
  for (int delay : {20, 10, 5}) {
    SCOPED_TRACE("delay " + std::to_string(delay) + " ms");
    auto target = open_target("fast-" + std::to_string(delay));
    const auto lines = typing_lines(6, static_cast<std::uint32_t>(delay));
    std::string expected;
    for (const TypingLine& line : lines) {
      reset_typed_buffer();
      session_->xdotool({"type", "--delay", std::to_string(delay), line.typed});
      // Every key typed has been handled and every replacement has gone out. A marker,
      // not a Shift press: Shift held while the last replacement goes out changes it.
      platform::input_synthesis().get().wait_until_captured();
      drain_typing_worker();
      // The record holds what was typed, each shorthand replaced: the keys that arrived
      // while a replacement went out are in it, the program's own are not.
      EXPECT_EQ(typed_buffer(), line.expected) << line.typed;
      press("Return");
      expected += line.expected + "\n";
      EXPECT_TRUE(file_becomes(target.file, expected)) << line.typed << "\n" << ::testing::PrintToString(read_file(target.file));
    }
  }
  load_tree_fixture(fs::path(BREVALINK_SOURCE_DIR) / "tests/fixtures/typing-tree.json");
}

}  // namespace
}  // namespace brevalink::testing
