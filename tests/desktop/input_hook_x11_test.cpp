// The X11 input backends under a private desktop: keys typed with xdotool reach the
// hook's listeners with their text and key, typed text reaches a real terminal, and the
// program's own keys never come back as typing. ctest runs each test in its own process,
// which the process-wide X link needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/MouseKeyboardHook.V2.hpp"
#include "lib/keyCodeParser.hpp"
#include "platform/foreground.hpp"
#include "platform/input-hook.hpp"
#include "platform/input-synthesis.hpp"
#include "support/desktop_session.hpp"
#include "support/files.hpp"
#include "support/text_burst.hpp"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
// The core event names clash with the program's own event kinds.
#undef KeyPress
#undef KeyRelease

namespace brevalink {
namespace {

using testing::DesktopSession;
using testing::open_desktop;
using testing::wait_until;

using testing::read_file;

struct Recorded {
  std::mutex mutex;
  std::vector<KeyEvent> presses;
  std::vector<KeyEvent> releases;
  std::vector<ShortcutCode> shortcuts;

  std::vector<KeyEvent> take_presses() {
    std::lock_guard lock(mutex);
    return std::exchange(presses, {});
  }
  std::string typed_text() {
    std::lock_guard lock(mutex);
    std::string text;
    for (const KeyEvent& event : presses) text += event.text;
    return text;
  }
};

// Maps the window and gives it the keyboard focus; false when it never gets either.
bool show_with_focus(Display* display, Window window) {
  XMapRaised(display, window);
  XSync(display, False);
  return wait_until([&] {
           XWindowAttributes attributes{};
           return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
         }) &&
         wait_until([&] {
           XSetInputFocus(display, window, RevertToParent, CurrentTime);
           Window focus = None;
           int revert = 0;
           XGetInputFocus(display, &focus, &revert);
           return focus == window;
         });
}

class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = open_desktop();
    target_ = std::filesystem::temp_directory_path() / ("input-target-" + std::to_string(getpid()));
    std::filesystem::remove(target_);
    window_ = session_->start_text_target(target_);
    hook_.emplace(create_hook_state());
    hook_->add_key_press_listener([this](KeyEvent event) {
      std::lock_guard lock(recorded_.mutex);
      recorded_.presses.push_back(std::move(event));
    });
    hook_->add_key_release_listener([this](KeyEvent event) {
      std::lock_guard lock(recorded_.mutex);
      recorded_.releases.push_back(std::move(event));
    });
    hook_->add_shortcut_listener([this](ShortcutCode code) {
      std::lock_guard lock(recorded_.mutex);
      recorded_.shortcuts.push_back(code);
    });
    hook_->start_hook();
    // Shift alone reaches the terminal as nothing; once its release is seen, recording runs.
    ASSERT_TRUE(wait_until([&] {
      session_->xdotool({"key", "shift"});
      std::lock_guard lock(recorded_.mutex);
      return !recorded_.releases.empty();
    }));
    // The release seen may be an earlier Shift's, with the last one still on its way: its
    // press would land among a test's keys, before the focus is known. A marker comes back
    // after every key the server has taken.
    platform::input_synthesis().get().wait_until_captured();
    clear();
  }

  void TearDown() override {
    platform::input_hook_facility().get().stop_listening();
    std::filesystem::remove(target_);
  }

  void clear() {
    std::lock_guard lock(recorded_.mutex);
    recorded_.presses.clear();
    recorded_.releases.clear();
    recorded_.shortcuts.clear();
  }

  // Presses until the listeners have seen this many.
  std::vector<KeyEvent> wait_presses(std::size_t count) {
    wait_until([&] {
      std::lock_guard lock(recorded_.mutex);
      return recorded_.presses.size() >= count;
    });
    return recorded_.take_presses();
  }

  bool target_shows(const std::string& text) {
    return wait_until([&] { return read_file(target_) == text; });
  }

  std::unique_ptr<DesktopSession> session_;
  std::filesystem::path target_;
  std::string window_;
  std::optional<Hook> hook_;  // made once the desktop runs: X is first reached then
  Recorded recorded_;
};

TEST_F(X11InputTest, TypedKeysReachTheListenersWithTextAndKey) {
  session_->xdotool({"type", "--delay", "20", "aB1!"});
  const std::vector<KeyEvent> presses = wait_presses(6);
  std::vector<std::pair<std::string, Key>> seen;
  for (const KeyEvent& event : presses) seen.emplace_back(event.text, event.key);
  const std::vector<std::pair<std::string, Key>> expected = {
      {"a", Key::KeyA}, {"", Key::ShiftLeft}, {"B", Key::KeyB}, {"1", Key::Num1}, {"", Key::ShiftLeft}, {"!", Key::Num1}};
  EXPECT_EQ(seen, expected);
}

TEST_F(X11InputTest, NamedKeysShortcutsAndControlText) {
  session_->xdotool({"key", "--delay", "20", "BackSpace", "Tab", "shift+Tab", "Left", "Home", "Delete", "KP_Enter", "F3"});
  // xdotool's ctrl+v lets Ctrl go first, which is no shortcut.
  session_->xdotool({"keydown", "ctrl"});
  session_->xdotool({"key", "v"});
  session_->xdotool({"keyup", "ctrl"});
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(recorded_.mutex);
    return recorded_.shortcuts.size() >= 3;
  }));
  std::lock_guard lock(recorded_.mutex);
  EXPECT_EQ(recorded_.shortcuts, (std::vector{ShortcutCode::Enter, ShortcutCode::F3, ShortcutCode::CtrlV}));
  std::vector<std::pair<std::string, Key>> seen;
  for (const KeyEvent& event : recorded_.presses) seen.emplace_back(event.text, event.key);
  const std::vector<std::pair<std::string, Key>> expected = {
      {"\b", Key::Backspace}, {"\t", Key::Tab}, {"", Key::ShiftLeft}, {"\t", Key::Tab}, {"", Key::LeftArrow}, {"", Key::Home}, {"", Key::Delete},
      {"", Key::ControlLeft}};
  EXPECT_EQ(seen, expected);
}

TEST_F(X11InputTest, CapsLockAndLayoutChangeTheText) {
  session_->xdotool({"key", "--delay", "20", "Caps_Lock", "a", "Caps_Lock"});
  const std::vector<KeyEvent> caps = wait_presses(3);
  ASSERT_EQ(caps.size(), 3u);
  EXPECT_EQ(caps[1].text, "A");
  EXPECT_EQ(caps[1].key, Key::KeyA);
  EXPECT_FALSE(hook_->caps_lock());  // toggled twice from the fresh server's off

  // German layout: the key right of T gives z, and is named by that letter.
  ASSERT_EQ(testing::run_command({"setxkbmap", "de"}).exit_code, 0);
  ASSERT_TRUE(wait_until([&] {
    session_->xdotool({"key", "--delay", "20", "y"});
    auto presses = recorded_.take_presses();
    return !presses.empty() && presses.back().text == "y";
  }));
  // "y" on a German keyboard is the key where US has z.
  session_->xdotool({"key", "--delay", "20", "z", "dead_acute"});
  const std::vector<KeyEvent> german = wait_presses(2);
  ASSERT_EQ(german.size(), 2u);
  EXPECT_EQ(german[0].text, "z");
  EXPECT_EQ(german[0].key, Key::KeyZ);
  EXPECT_EQ(german[1].text, "");  // a dead key gives no text
}

TEST_F(X11InputTest, ALockedLayoutGroupGivesItsText) {
  // One keymap with two layouts: the group moves without a keymap change (xdotool also
  // locks the group of the keys it types, as XkbLockGroup users do).
  ASSERT_EQ(testing::run_command({"setxkbmap", "-layout", "us,de"}).exit_code, 0);
  ASSERT_TRUE(wait_until([&] {
    session_->xdotool({"key", "--delay", "20", "z"});
    auto presses = recorded_.take_presses();
    return !presses.empty() && presses.back().text == "z";
  }));
  session_->xdotool({"key", "ISO_Next_Group"});
  // On the German layout the key where US has z gives y.
  ASSERT_TRUE(wait_until([&] {
    session_->xdotool({"key", "--delay", "20", "y"});
    auto presses = recorded_.take_presses();
    return !presses.empty() && presses.back().text == "y" && presses.back().key == Key::KeyY;
  }));
  session_->xdotool({"key", "--delay", "20", "odiaeresis"});
  const std::vector<KeyEvent> umlaut = wait_presses(1);
  ASSERT_EQ(umlaut.size(), 1u);
  EXPECT_EQ(umlaut[0].text, "ö");
}

// The window manager's focus, as the foreground backend follows it, travels with each key;
// a burst meant for another window than the one with the focus sends nothing.
TEST_F(X11InputTest, KeysCarryTheFocusAndABurstGoesOnlyToItsWindow) {
  platform::Foreground& foreground = platform::foreground().get();
  // The backend follows the focus to the terminal, not to its frame or anywhere else.
  const std::uint64_t focus = std::stoull(window_);
  ASSERT_TRUE(wait_until([&] {
    foreground.wait_for_change(std::chrono::milliseconds(0));
    return foreground.input_focus() == focus;
  })) << foreground.input_focus();
  session_->xdotool({"type", "--delay", "20", "a"});
  const std::vector<KeyEvent> presses = wait_presses(1);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].focus, focus);

  const std::vector<SyntheticEvent> line = {{KeyAction::Press, Key::KeyZ},
                                            {KeyAction::Release, Key::KeyZ},
                                            {KeyAction::Press, Key::Return},
                                            {KeyAction::Release, Key::Return}};
  EXPECT_TRUE(send_input_events(*hook_, {.events = line, .focus = focus + 1}).focus_moved);
  EXPECT_FALSE(send_input_events(*hook_, {.events = line, .focus = focus}).focus_moved);
  // One line: the first burst never reached the terminal.
  EXPECT_TRUE(target_shows("az\n")) << read_file(target_);
}

TEST_F(X11InputTest, TypeTextReachesTheTerminalAndIsNotRecordedBack) {
  testing::type_under_hook(*hook_, "Hello, World! (a+b=c) \"q\" ~/x_y?\r");
  EXPECT_TRUE(target_shows("Hello, World! (a+b=c) \"q\" ~/x_y?\n")) << read_file(target_);
  // Typing after it is recorded as usual, and nothing of the program's own keys is.
  session_->xdotool({"type", "--delay", "20", "z"});
  const std::vector<KeyEvent> presses = wait_presses(1);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].text, "z");
  EXPECT_TRUE(hook_->capturing());
  EXPECT_FALSE(hook_->shift_down());
}

TEST_F(X11InputTest, TypeTextFollowsTheCurrentLayout) {
  ASSERT_EQ(testing::run_command({"setxkbmap", "de"}).exit_code, 0);
  ASSERT_TRUE(wait_until([&] {
    session_->xdotool({"key", "--delay", "20", "y"});
    auto presses = recorded_.take_presses();
    return !presses.empty() && presses.back().key == Key::KeyY;
  }));
  session_->xdotool({"key", "Return"});
  ASSERT_TRUE(wait_until([&] { return !read_file(target_).empty(); }));
  const std::string before = read_file(target_);
  testing::type_under_hook(*hook_, "zy-\r");
  EXPECT_TRUE(target_shows(before + "zy-\n")) << read_file(target_);
}

TEST_F(X11InputTest, TypeTextUnderCapsLockAndShift) {
  session_->xdotool({"key", "Caps_Lock"});
  ASSERT_TRUE(wait_until([&] { return hook_->caps_lock(); }));
  testing::type_under_hook(*hook_, "Hello!\r");
  EXPECT_TRUE(target_shows("HELLO!\n")) << read_file(target_);

  session_->xdotool({"keydown", "shift"});
  ASSERT_TRUE(wait_until([&] { return hook_->shift_down(); }));
  testing::type_under_hook(*hook_, "Hello?");
  session_->xdotool({"keyup", "shift"});
  session_->xdotool({"key", "Caps_Lock", "Return"});
  EXPECT_TRUE(target_shows("HELLO!\nhello?\n")) << read_file(target_);
  session_->screenshot("input_type_text_caps_shift");
  EXPECT_TRUE(recorded_.typed_text().find("hello") == std::string::npos);
}

// A connection being opened waits for the server while holding Xlib's process-wide lock,
// which XTest calls take once another connection of the process has used XTest. A burst
// must not need that lock while it holds the server, or both wait for good.
TEST_F(X11InputTest, BurstsGoOutWhileAnotherThreadOpensConnections) {
  std::atomic<bool> opening = true;
  std::thread opener([&] {
    while (opening) {
      Display* display = XOpenDisplay(nullptr);
      if (!display) continue;
      int event_base = 0, error_base = 0, major = 0, minor = 0;
      XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
      XCloseDisplay(display);
    }
  });
  const std::vector<SyntheticEvent> key = {{KeyAction::Press, Key::KeyZ}, {KeyAction::Release, Key::KeyZ}};
  constexpr int kBursts = 400;
  for (int i = 0; i < kBursts; ++i) send_input_events(*hook_, {.events = key});
  opening = false;
  opener.join();
  send_input_events(*hook_, {.events = {{KeyAction::Press, Key::Return}, {KeyAction::Release, Key::Return}}});
  EXPECT_TRUE(target_shows(std::string(kBursts, 'z') + "\n")) << read_file(target_);
}

// The server writes recorded data out only along with other output. Keys that go to a
// window nobody listens on make none, and the capture must still see the burst end.
TEST_F(X11InputTest, ABurstIntoAWindowThatTakesNoKeysIsCapturedAtOnce) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window deaf = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
  ASSERT_TRUE(show_with_focus(display, deaf));
  const std::vector<SyntheticEvent> key = {{KeyAction::Press, Key::KeyZ}, {KeyAction::Release, Key::KeyZ}};
  for (int i = 0; i < 5; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const platform::BurstOutcome outcome = send_input_events(*hook_, {.events = key, .after_sequence = 1});
    EXPECT_TRUE(outcome.captured) << "burst " << i << " after "
                                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  XDestroyWindow(display, deaf);
  XCloseDisplay(display);
}

// Sees the program's markers (NoOperation requests that carry a number) as the server
// takes them, on a record context of its own that keeps up.
class MarkerWatch {
 public:
  explicit MarkerWatch(std::function<void(std::uint32_t)> on_marker) : on_marker_(std::move(on_marker)) {
    control_ = XOpenDisplay(nullptr);
    data_ = XOpenDisplay(nullptr);
    if (!control_ || !data_) throw std::runtime_error("cannot open the display");
    XRecordRange* range = XRecordAllocRange();
    range->core_requests.first = X_NoOperation;
    range->core_requests.last = X_NoOperation;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    thread_ = std::thread([this] { XRecordEnableContext(data_, context_, on_record, reinterpret_cast<XPointer>(this)); });
  }
  ~MarkerWatch() {
    XRecordDisableContext(control_, context_);
    XFlush(control_);
    thread_.join();
    XRecordFreeContext(control_, context_);
    XCloseDisplay(data_);
    XCloseDisplay(control_);
  }

  // Once the watch has seen every marker that the server took before this.
  bool catch_up() {
    const std::size_t before = plain_seen_;
    XNoOp(control_);
    XSync(control_, False);
    return wait_until([&] { return plain_seen_ > before; });
  }

 private:
  static void on_record(XPointer closure, XRecordInterceptData* data) {
    auto& watch = *reinterpret_cast<MarkerWatch*>(closure);
    if (data->category == XRecordFromClient && data->data[0] == X_NoOperation) {
      if (data->data_len == 1) ++watch.plain_seen_;
      if (data->data_len == 2) {
        CARD32 number = 0;
        std::memcpy(&number, data->data + sz_xReq, sizeof number);
        watch.on_marker_(number);
      }
    }
    XRecordFreeData(data);
  }

  std::function<void(std::uint32_t)> on_marker_;
  Display* control_ = nullptr;
  Display* data_ = nullptr;
  XRecordContext context_ = 0;
  std::atomic<std::size_t> plain_seen_ = 0;
  std::thread thread_;
};

// A capture that falls behind in a long burst backs up its connection at the X server,
// which then loses recorded events: the rest of the burst would come back as the user's
// typing, or not at all. The capture is held at a key typed just before the burst until
// the server has taken the next marker after the burst's start; the window with the focus
// reads none of its keys meanwhile, so that its connection backs up as well.
TEST(X11CaptureTest, ALongBurstComesBackWholeToACaptureThatFellBehind) {
  const std::unique_ptr<DesktopSession> session = open_desktop();
  const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(connection, nullptr);
  Display* target = connection.get();
  const Window window = XCreateSimpleWindow(target, DefaultRootWindow(target), 0, 0, 50, 50, 0, 0, 0);
  XSelectInput(target, window, KeyPressMask | KeyReleaseMask);
  ASSERT_TRUE(show_with_focus(target, window));

  std::mutex mutex;
  std::condition_variable changed;
  enum class Hold { Off, Armed, Holding, Released } hold = Hold::Off;
  std::uint32_t last_marker = 0;
  std::uint32_t release_at = 0;  // the marker number that releases the capture
  std::vector<platform::InputOrigin> origins;  // of the keys after the held one
  bool user_key_seen = false;
  const auto set_hold = [&](Hold to) {
    std::lock_guard lock(mutex);
    hold = to;
    changed.notify_all();
  };
  MarkerWatch watch([&](std::uint32_t number) {
    std::lock_guard lock(mutex);
    last_marker = number;
    if (hold == Hold::Holding && release_at != 0 && number >= release_at) hold = Hold::Released;
    changed.notify_all();
  });
  std::thread capture([&] {
    (void)platform::input_hook_facility().get().listen([&](const platform::InputEvent& event) {
      if (event.kind != platform::InputEventKind::KeyPress && event.kind != platform::InputEventKind::KeyRelease) return;
      std::unique_lock lock(mutex);
      const bool user = event.origin == platform::InputOrigin::User;
      user_key_seen = user_key_seen || user;
      if (hold == Hold::Armed && user) {
        hold = Hold::Holding;
        changed.notify_all();
        changed.wait(lock, [&] { return hold == Hold::Released; });
        return;
      }
      if (hold == Hold::Released) origins.push_back(event.origin);
    });
  });
  // However the test ends, the held listener is let go and the capture ends.
  const auto end_capture = [&] {
    set_hold(Hold::Released);
    platform::input_hook_facility().get().stop_listening();
    if (capture.joinable()) capture.join();
  };
  const struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } at_end{end_capture};
  ASSERT_TRUE(wait_until([&] {
    session->xdotool({"key", "shift"});
    std::lock_guard lock(mutex);
    return user_key_seen;
  }));
  // The capture has seen every key so far, and the watch every marker.
  platform::input_synthesis().get().wait_until_captured();
  ASSERT_TRUE(watch.catch_up());
  set_hold(Hold::Armed);
  session->xdotool({"key", "shift"});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold == Hold::Holding; }));
    // The burst's start marker is the next one; the one after it comes once the server
    // has taken the burst's first keys.
    release_at = last_marker + 2;
  }

  // Far more events than the capture's connection holds.
  constexpr std::size_t kKeys = 1000;
  std::vector<SyntheticEvent> keys;
  for (std::size_t i = 0; i < kKeys; ++i) {
    keys.push_back({KeyAction::Press, Key::KeyZ});
    keys.push_back({KeyAction::Release, Key::KeyZ});
  }
  const platform::BurstOutcome outcome = platform::input_synthesis().get().send_burst({.events = keys});
  end_capture();

  EXPECT_TRUE(outcome.captured);
  EXPECT_TRUE(outcome.inside.empty()) << outcome.inside.size() << " of the burst's keys taken for the user's";
  EXPECT_TRUE(outcome.dropped.empty()) << outcome.dropped.size();
  std::lock_guard lock(mutex);
  // The held Shift's release, then the burst's keys, all of them the program's own.
  ASSERT_FALSE(origins.empty());
  EXPECT_EQ(origins.front(), platform::InputOrigin::User);
  EXPECT_EQ(std::ranges::count(origins, platform::InputOrigin::Own), static_cast<std::ptrdiff_t>(2 * kKeys));
}

}  // namespace
}  // namespace brevalink
