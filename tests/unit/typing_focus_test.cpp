// The typed record against the desktop around it, through the fake hook, the typing worker
// and the fake synthesis: the paste and copy keys start a new record, and a replacement
// goes only to the window its keys were typed in.
#include <gtest/gtest.h>

#include <future>
#include <utility>

#include "assets/io-processor.hpp"
#include "assets/typing-path.hpp"
#include "assets/typing-worker.hpp"
#include "lib/ReverseTree.V13.hpp"
#include "lib/keyCodeParser.hpp"
#include "lib/process-flags.hpp"
#include "main/activation-switch.hpp"
#include "platform/fake/fake-input.hpp"
#include "platform/fake/foreground-fake.hpp"

namespace brevalink {
namespace {

using namespace std::chrono_literals;

// tnx -> thanks, erased as two characters and typed as "hanks".
const char* const tree_json = R"({
  "longest_input_io": 4,
  "root": {"x": {"n": {"t": {"o>": "thanks"}}}}
})";

// One set of fakes and listeners for the process: its hook listens on the first fake.
struct Desk {
  platform::fake::FakeInput input;
  platform::FakeForeground& foreground;
};

Desk& desk() {
  static Desk desk = [] {
    auto input = platform::fake::install_fake_input();
    auto& foreground = static_cast<platform::FakeForeground&>(
        platform::foreground().install(std::make_unique<platform::FakeForeground>()));
    Hook& hook = hook_instance();
    hook.add_key_press_listener([](KeyEvent event) {
      if (active_flag && app_allowed) submit_key_event(std::move(event));
    });
    hook.add_shortcut_listener(
        [](ShortcutCode code) { submit_shortcut(code, handle_hook_signal); });
    hook.start_hook();
    EXPECT_TRUE(input.hook.wait_listening());
    return Desk{input, foreground};
  }();
  return desk;
}

class TypingFocusTest : public ::testing::Test {
 protected:
  TypingFocusTest() : input_(desk().input), foreground_(desk().foreground) {
    load_reverse_tree(reverse_tree, nlohmann::ordered_json::parse(tree_json));
    foreground_.set_input_focus(0);
    input_.synthesis.set_focus(0);
    active_flag = true;
    app_allowed = true;
    reset_typed_buffer();
    input_.synthesis.clear();
  }
  ~TypingFocusTest() override {
    active_flag = false;
    app_allowed = false;
  }

  // The user's keys, each pressed and released.
  void type(const std::string& keys) {
    for (char c : keys) {
      const Key key = map_char_to_key_stroke(static_cast<unsigned char>(c)).key.value();
      ASSERT_TRUE(input_.hook.tap(key, std::string(1, c)));
    }
  }

  // Waits until the typing worker has handled everything handed to it so far.
  static void settle() {
    std::promise<void> done;
    auto future = done.get_future();
    typing_worker().submit([&done] { done.set_value(); });
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  }

  platform::fake::FakeInput& input_;
  platform::FakeForeground& foreground_;
};

struct Stroke {
  bool press;
  Key key;
  std::string text;
};
Stroke down(Key key, std::string text = {}) { return {true, key, std::move(text)}; }
Stroke up(Key key) { return {false, key, {}}; }

// "ok t", the keys, then "nx": a paste in between leaves "nx" alone; without one, "tnx"
// is a shorthand.
TEST_F(TypingFocusTest, PasteAndCopyKeysStartANewRecord) {
  struct Case {
    const char* what;
    std::vector<Stroke> keys;
    bool resets;
  };
  const Case cases[] = {
      {"Shift+Insert",
       {down(Key::ShiftLeft), down(Key::Insert), up(Key::Insert), up(Key::ShiftLeft)},
       true},
      {"right Shift+Insert",
       {down(Key::ShiftRight), down(Key::Insert), up(Key::Insert), up(Key::ShiftRight)},
       true},
      {"Shift let go before Insert",
       {down(Key::ShiftLeft), down(Key::Insert), up(Key::ShiftLeft), up(Key::Insert)},
       true},
      {"Ctrl+Insert",
       {down(Key::ControlLeft), down(Key::Insert), up(Key::Insert), up(Key::ControlLeft)},
       true},
      {"Ctrl+Shift+V",
       {down(Key::ControlLeft), down(Key::ShiftLeft), down(Key::KeyV, "\x16"), up(Key::KeyV),
        up(Key::ShiftLeft), up(Key::ControlLeft)},
       true},
      {"Ctrl+Shift+C",
       {down(Key::ControlRight), down(Key::ShiftRight), down(Key::KeyC, "\x03"), up(Key::KeyC),
        up(Key::ShiftRight), up(Key::ControlRight)},
       true},
      {"Ctrl+V",
       {down(Key::ControlLeft), down(Key::KeyV, "\x16"), up(Key::KeyV), up(Key::ControlLeft)},
       true},
      {"Insert alone", {down(Key::Insert), up(Key::Insert)}, false},
      {"Shift alone", {down(Key::ShiftLeft), up(Key::ShiftLeft)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_typed_buffer();
    input_.synthesis.clear();
    type("ok t");
    for (const Stroke& stroke : c.keys)
      ASSERT_TRUE(stroke.press ? input_.hook.press(stroke.key, stroke.text)
                               : input_.hook.release(stroke.key));
    type("nx");
    settle();
    if (c.resets) {
      EXPECT_EQ(typed_buffer(), "nx");
      EXPECT_TRUE(input_.synthesis.sent().empty());
    } else {
      EXPECT_EQ(typed_buffer(), "ok thanks");
      EXPECT_FALSE(input_.synthesis.sent().empty());
    }
  }
}

// "ok t" and "nx" typed with the focus on the windows given, then the burst meets the
// system's focus: it goes out only to the window of the shorthand's keys.
TEST_F(TypingFocusTest, AReplacementGoesOnlyToTheWindowItWasTypedIn) {
  struct Case {
    const char* what;
    std::uint64_t first_keys_in;
    std::uint64_t last_keys_in;
    std::uint64_t focus_at_burst;
    bool sent;
    std::string buffer;
  };
  const Case cases[] = {
      {"one window throughout", 7, 7, 7, true, "ok thanks"},
      {"focus not known", 0, 0, 7, true, "ok thanks"},
      {"the text of the last window does not carry", 7, 8, 8, false, "nx"},
      {"focus moved after the last key", 7, 7, 8, false, ""},
      {"keys seen in the old window, the focus already in the new", 8, 8, 9, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_typed_buffer();
    input_.synthesis.clear();
    input_.synthesis.set_focus(c.focus_at_burst);
    foreground_.set_input_focus(c.first_keys_in);
    type("ok t");
    foreground_.set_input_focus(c.last_keys_in);
    type("nx");
    settle();
    EXPECT_EQ(!input_.synthesis.sent().empty(), c.sent);
    EXPECT_EQ(typed_buffer(), c.buffer);
  }
}

}  // namespace
}  // namespace brevalink
