// Keyboards with two layouts: whichever group is locked, the keys that the user presses
// and the keys that the program types both mean the letters of that group. A real xterm
// in front, the user's keys pressed through XTest, the real hook, worker and synthesis.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

#include "assets/typing-path.hpp"
#include "assets/typing-worker.hpp"
#include "assets/window-sensor.hpp"
#include "lib/MouseKeyboardHook.V2.hpp"
#include "lib/keyCodeParser.hpp"
#include "lib/process-flags.hpp"
#include "lib/windowManager.hpp"
#include "platform/input-hook.hpp"
#include "support/desktop_session.hpp"
#include "support/enabled_apps.hpp"
#include "support/files.hpp"
#include "support/text_burst.hpp"
#include "support/store_fixture.hpp"
#include "support/typing_listeners.hpp"

// Last: Xlib's macros clash with gtest's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace brevalink::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// The user's keyboard: keys pressed by the letter they give in a group, as Xlib's own
// reading of the server's keymap says.
class UserKeyboard {
 public:
  UserKeyboard() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no display");
  }

  void lock_group(unsigned group) {
    XkbLockGroup(display_.get(), XkbUseCoreKbd, group);
    XSync(display_.get(), False);
  }

  // The key whose first level gives the character in the group; keys of one group only
  // (space, Return) give it in every group.
  KeyCode key_for(char character, unsigned group) {
    const KeySym wanted = character == ' ' ? XK_space : static_cast<KeySym>(character);
    int first = 0, last = 0;
    XDisplayKeycodes(display_.get(), &first, &last);
    for (unsigned g : {group, 0u}) {
      for (int keycode = first; keycode <= last; ++keycode) {
        if (XkbKeycodeToKeysym(display_.get(), static_cast<KeyCode>(keycode), static_cast<int>(g), 0) == wanted)
          return static_cast<KeyCode>(keycode);
      }
    }
    return 0;
  }

  // Keys that carry no keysym: what synthesis binds to characters that no key types.
  int spare_keys() {
    int first = 0, last = 0;
    XDisplayKeycodes(display_.get(), &first, &last);
    int per_keycode = 0;
    std::unique_ptr<KeySym, int (*)(void*)> keysyms(
        XGetKeyboardMapping(display_.get(), static_cast<KeyCode>(first), last - first + 1, &per_keycode), XFree);
    int spare = 0;
    for (int keycode = 0; keycode <= last - first; ++keycode) {
      bool none = true;
      for (int i = 0; i < per_keycode; ++i) none = none && keysyms.get()[keycode * per_keycode + i] == NoSymbol;
      if (none) ++spare;
    }
    return spare;
  }

  void tap(KeyCode keycode) {
    XTestFakeKeyEvent(display_.get(), keycode, True, CurrentTime);
    XTestFakeKeyEvent(display_.get(), keycode, False, CurrentTime);
    XSync(display_.get(), False);
  }

  void press_shift(bool down) {
    XTestFakeKeyEvent(display_.get(), XKeysymToKeycode(display_.get(), XK_Shift_L), down, CurrentTime);
    XSync(display_.get(), False);
  }

  // Holds the server while it runs: other clients' requests, the program's burst among
  // them, wait until it ends; this client's keys and the events they make go through.
  class ServerHold {
   public:
    explicit ServerHold(Display* display) : display_(display) {
      XGrabServer(display_);
      XSync(display_, False);
    }
    ~ServerHold() {
      XUngrabServer(display_);
      XSync(display_, False);
    }
    ServerHold(const ServerHold&) = delete;
    ServerHold& operator=(const ServerHold&) = delete;

   private:
    Display* display_;
  };
  ServerHold hold_server() { return ServerHold(display_.get()); }

 private:
  std::unique_ptr<Display, DisplayCloser> display_;
};

// The hook of the process binds to the first display it sees, so all tests share one.
class LayoutGroupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = open_desktop();
    folder_ = new TempFolder();
    apps_ = new EnabledApps({"xterm"});
    load_tree_fixture(fs::path(BREVALINK_SOURCE_DIR) / "tests/fixtures/layout-tree.json");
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

  // A new xterm in front, recognised as the enabled application.
  void SetUp() override {
    ASSERT_EQ(run_command({"setxkbmap", "-layout", "us"}).exit_code, 0);
    file_ = folder_->path() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".txt");
    const std::string window = session_->start_text_target(file_);
    const auto pid = static_cast<std::uint32_t>(std::stoul(run_command({"xdotool", "getwindowpid", window}).output));
    start_typing_listeners();
    ASSERT_TRUE(wait_until([&] { return app_allowed && last_foreground_pid() == pid; }));
    ASSERT_TRUE(hook_records());
  }

  // Keys typed before the hook records are lost. A Shift press, which types nothing, shows
  // when it does.
  static bool hook_records() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      session_->xdotool({"keydown", "Shift_L"});
      const bool seen = wait_until([] { return hook_instance().shift_down(); }, 2s);
      session_->xdotool({"keyup", "Shift_L"});
      if (seen && wait_until([] { return !hook_instance().shift_down(); }, 2s)) return true;
    }
    return false;
  }

  // Waits until every key handed to the worker so far has been handled and its
  // replacement typed.
  static void drain_typing_worker() {
    std::promise<void> done;
    auto future = done.get_future();
    typing_worker().submit([&] { done.set_value(); });
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  }

  // Presses the keys one at a time, each once the one before has been handled.
  void user_types(UserKeyboard& keyboard, const std::string& text, unsigned group) {
    for (char character : text) {
      const KeyCode keycode = keyboard.key_for(character, group);
      ASSERT_NE(keycode, 0) << "no key for " << character;
      const std::string before = typed_buffer();
      keyboard.tap(keycode);
      ASSERT_TRUE(wait_until([&] { return typed_buffer() != before; })) << "key " << character;
      drain_typing_worker();
    }
  }

  // Taps the key; once the program is about to type the replacement (its capture paused
  // for the burst), does what the user does next, before the burst reaches the server.
  void tap_then(UserKeyboard& keyboard, KeyCode keycode, const std::function<void()>& next) {
    {
      auto hold = keyboard.hold_server();
      keyboard.tap(keycode);
      ASSERT_TRUE(wait_until([] { return !hook_instance().capturing(); })) << "no burst";
      next();
    }
    drain_typing_worker();
  }

  static inline std::unique_ptr<DesktopSession> session_;
  static inline TempFolder* folder_ = nullptr;
  static inline EnabledApps* apps_ = nullptr;
  fs::path file_;
};

TEST_F(LayoutGroupTest, ShorthandsAndTypedTextFollowTheLockedGroup) {
  struct Case {
    const char* layouts;
    unsigned group;
  };
  // In order: the group moves within a keymap, back, and with the keymap.
  const Case cases[] = {
      {"us,de", 1}, {"us,de", 0}, {"us,fr", 1}, {"fr,us", 1}, {"fr,us", 0}, {"us,de", 1},
  };
  // Letters that the layouts place differently: y z on German, a q z w m on French.
  const std::string pangram = "the quick brown fox jumps over the lazy dog";
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + " group " + std::to_string(c.group));
    ASSERT_EQ(run_command({"setxkbmap", "-layout", c.layouts}).exit_code, 0);
    UserKeyboard keyboard;  // reads the new keymap
    keyboard.lock_group(c.group);
    reset_typed_buffer();
    user_types(keyboard, "tdy tnx", c.group);
    EXPECT_EQ(typed_buffer(), "today thanks");
    testing::type_under_hook(hook_instance(), " " + pangram + "\r");
    expected += "today thanks " + pangram + "\n";
    EXPECT_TRUE(wait_until([&] { return read_file(file_) == expected; }))
        << ::testing::PrintToString(read_file(file_));
    expected = read_file(file_);  // one wrong line does not fail the cases after it
  }
  session_->screenshot("layout_groups");
}

TEST_F(LayoutGroupTest, ReplacementsComeOutAsWrittenOnEveryLayout) {
  struct Case {
    const char* layouts;
    unsigned group;
    // The group the user switches to right after a shorthand's last key, as one who
    // types a Latin shorthand and goes on in Cyrillic.
    std::optional<unsigned> switch_to;
  };
  const Case cases[] = {
      {"us", 0, {}},    {"de", 0, {}},    {"fr", 0, {}}, {"us,de", 1, {}},
      {"us,fr", 1, {}}, {"us,ru", 0, 1u}, {"us,de", 1, 0u},
  };
  // Punctuation that the layouts place elsewhere, on the second and the third level or
  // on dead keys only, digits and capitals.
  const std::pair<const char*, const char*> lines[] = {
      {"dnt", "don't"},
      {"hru", "How are you?"},
      {"tyt", "Thank you for your time."},
      {"eml", "Mail: \"Bo\" <bo@x.test>; call 0123-456 789, ok!"},
      {"sym", "#$%&()*+/=[]{}|\\~^`_"},
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + " group " + std::to_string(c.group));
    ASSERT_EQ(run_command({"setxkbmap", "-layout", c.layouts}).exit_code, 0);
    UserKeyboard keyboard;
    for (const auto& [shorthand, replacement] : lines) {
      SCOPED_TRACE(shorthand);
      keyboard.lock_group(c.group);
      reset_typed_buffer();
      const std::string keys = shorthand;
      user_types(keyboard, keys.substr(0, keys.size() - 1), c.group);
      const KeyCode last = keyboard.key_for(keys.back(), c.group);
      if (c.switch_to) {
        tap_then(keyboard, last, [&] { keyboard.lock_group(*c.switch_to); });
      } else {
        keyboard.tap(last);
        ASSERT_TRUE(wait_until([&] { return typed_buffer() == replacement; }));
        drain_typing_worker();
      }
      testing::type_under_hook(hook_instance(), "\r");
      expected += std::string(replacement) + "\n";
      EXPECT_TRUE(wait_until([&] { return read_file(file_) == expected; }))
          << ::testing::PrintToString(read_file(file_));
      expected = read_file(file_);
    }
  }
  session_->screenshot("layout_punctuation");
}

// Under a layout without Latin letters each letter of a Latin replacement goes on a spare
// key, and the text has more letters than the keymap has spare keys. Typed twice, the second
// time while the first one's keys are still bound.
TEST_F(LayoutGroupTest, ALatinReplacementLongerThanTheSpareKeysComesOutExactly) {
  ASSERT_EQ(run_command({"setxkbmap", "-layout", "ru"}).exit_code, 0);
  UserKeyboard keyboard;
  const std::string replacement = "The quick brown fox jumps over the lazy dog; PACK MY BOX!";
  std::string letters;
  for (const char c : replacement)
    if (std::isalpha(static_cast<unsigned char>(c)) && letters.find(c) == std::string::npos) letters += c;
  ASSERT_GT(static_cast<int>(letters.size()), keyboard.spare_keys());
  std::string expected;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    reset_typed_buffer();
    user_types(keyboard, "246", 0);
    keyboard.tap(keyboard.key_for('8', 0));
    ASSERT_TRUE(wait_until([&] { return typed_buffer() == replacement; })) << typed_buffer();
    drain_typing_worker();
    testing::type_under_hook(hook_instance(), "\r");
    expected += replacement + "\n";
    EXPECT_TRUE(wait_until([&] { return read_file(file_) == expected; }))
        << ::testing::PrintToString(read_file(file_));
    expected = read_file(file_);
  }
}

// The case chosen when the shorthand's last key is typed is the case that comes out,
// whatever the user's Shift does before the replacement reaches the application.
TEST_F(LayoutGroupTest, TheCaseOfTheShorthandHoldsWhateverShiftDoesNext) {
  struct Case {
    const char* shorthand;
    bool shift_held;  // over the shorthand's letters; let go (or pressed) after the last
    const char* line;
  };
  const Case cases[] = {
      {"tnx", true, "THANKS"},
      {"tnx", false, "thanks"},
      {"dnt", true, "DON'T"},
  };
  ASSERT_EQ(run_command({"setxkbmap", "-layout", "us"}).exit_code, 0);
  UserKeyboard keyboard;
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shorthand) + (c.shift_held ? " with Shift" : ""));
    reset_typed_buffer();
    const std::string keys = c.shorthand;
    if (c.shift_held) keyboard.press_shift(true);
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
      const std::string before = typed_buffer();
      keyboard.tap(keyboard.key_for(keys[i], 0));
      ASSERT_TRUE(wait_until([&] { return typed_buffer() != before; }));
      drain_typing_worker();
    }
    tap_then(keyboard, keyboard.key_for(keys.back(), 0), [&] { keyboard.press_shift(!c.shift_held); });
    if (!c.shift_held) keyboard.press_shift(false);
    ASSERT_TRUE(wait_until([] { return !hook_instance().shift_down(); }));
    testing::type_under_hook(hook_instance(), "\r");
    expected += std::string(c.line) + "\n";
    EXPECT_TRUE(wait_until([&] { return read_file(file_) == expected; }))
        << ::testing::PrintToString(read_file(file_));
    expected = read_file(file_);
  }
}

}  // namespace
}  // namespace brevalink::testing
