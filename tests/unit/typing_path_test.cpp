#include "assets/typing-path.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "assets/io-processor.hpp"
#include "lib/ReverseTree.V13.hpp"
#include "lib/keyCodeParser.hpp"
#include "lib/process-flags.hpp"
#include "platform/fake/fake-input.hpp"
#include "support/desktop_session.hpp"
#include "assets/typing-worker.hpp"

namespace brevalink {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using platform::InputEvent;
using platform::InputEventKind;
using platform::fake::SentKeyEvent;
using namespace std::chrono_literals;

// tnx and " tnx" -> thanks, and ok -> okay (an output that only extends the shorthand).
const char* const tree_json = R"({
  "longest_input_io": 4,
  "root": {
    "x": {"n": {"t": {"o>": "thanks", " ": {"o>": " thanks"}}}},
    "k": {"o": {" ": {"o>": " okay"}}}
  }
})";

// The hook of the process listens on the first fake it finds, so one pair serves all tests.
platform::fake::FakeInput& fake_input() {
  static platform::fake::FakeInput input = [] {
    auto installed = platform::fake::install_fake_input();
    hook_instance().start_hook();
    EXPECT_TRUE(installed.hook.wait_listening());
    return installed;
  }();
  return input;
}

class TypingPathTest : public ::testing::Test {
 protected:
  TypingPathTest() : input_(fake_input()) {
    load_reverse_tree(reverse_tree, nlohmann::ordered_json::parse(tree_json));
    input_.synthesis.on_send([](const SentKeyEvent&) {});
    input_.synthesis.clear();
    active_flag = true;
    app_allowed = true;
    reset_typed_buffer();
  }
  ~TypingPathTest() override {
    active_flag = false;
    app_allowed = false;
    debug_output = debug_mode = false;
  }

  // Puts the text into the buffer as typed, without sending anything.
  void start_with(const std::string& text) {
    reset_typed_buffer();
    for (char c : text) handle_typed_text(std::string(1, c));
    input_.synthesis.clear();
  }

  platform::fake::FakeInput input_;
};

TEST_F(TypingPathTest, KeysEditTheBufferAsTheKeyTableSays) {
  struct Case {
    const char* what;
    std::string before;
    bool capitalise_before;
    KeyEvent event;
    bool allowed;
    std::string after;
    bool capitalise_after;
  };
  const Case cases[] = {
      {"backspace on empty", "", true, {"\b", Key::Backspace}, true, "", false},
      {"backspace after a period", "ab.", true, {"\b", Key::Backspace}, true, "ab", false},
      {"backspace after a letter", "ab", true, {"\b", Key::Backspace}, true, "a", true},
      {"backspace empties", "a", true, {"\b", Key::Backspace}, true, "", false},
      {"backspace while not allowed", "ab", false, {"\b", Key::Backspace}, false, "a", false},
      {"left arrow", "ab", false, {"", Key::LeftArrow}, true, "", false},
      {"down arrow", "ab", false, {"", Key::DownArrow}, true, "", false},
      {"arrow while not allowed", "ab", false, {"", Key::UpArrow}, false, "ab", false},
      {"home", "ab", false, {"", Key::Home}, true, "ab", false},
      {"page down", "ab", false, {"", Key::PageDown}, true, "ab", false},
      {"tab of two bytes", "ab", false, {"\t\t", Key::Tab}, true, "ab\t\t", false},
      {"one byte", "ab", false, {"c", Key::KeyC}, true, "abc", false},
      {"control character", "ab", false, {"\x03", Key::KeyC}, true, "ab\x03", false},
      {"two-byte character", "ab", false, {"\xC3\xA9", Key::Oem7}, true, "ab", false},
      {"no text", "ab", false, {"", Key::ShiftLeft}, true, "ab", false},
  };
  for (const auto& c : cases) {
    start_with(c.before);
    capitalise_next = c.capitalise_before;
    app_allowed = c.allowed;
    handle_key_event(c.event);
    EXPECT_EQ(typed_buffer(), c.after) << c.what;
    EXPECT_EQ(capitalise_next, c.capitalise_after) << c.what;
  }
  EXPECT_TRUE(input_.synthesis.sent().empty());
}

TEST_F(TypingPathTest, ReplacementErasesWithCapturePausedThenTypes) {
  start_with("so tn");
  std::vector<bool> capturing_at_backspace;
  input_.synthesis.on_send([&](const SentKeyEvent& event) {
    if (event.key == Key::Backspace) capturing_at_backspace.push_back(hook_instance().capturing());
  });
  debug_output = debug_mode = true;
  ::testing::internal::CaptureStdout();
  handle_key_event({"x", Key::KeyX});
  std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(typed_buffer(), "so thanks");
  EXPECT_THAT(out, HasSubstr("text: x\n"));
  EXPECT_THAT(out, HasSubstr("new_text: hanks, clear_amount: 2\n"));
  const SentKeyEvent expected[] = {
      {Key::Backspace, KeyAction::Press}, {Key::Backspace, KeyAction::Release},
      {Key::Backspace, KeyAction::Press}, {Key::Backspace, KeyAction::Release},
      {Key::KeyH, KeyAction::Press},      {Key::KeyH, KeyAction::Release},
      {Key::KeyA, KeyAction::Press},      {Key::KeyA, KeyAction::Release},
      {Key::KeyN, KeyAction::Press},      {Key::KeyN, KeyAction::Release},
      {Key::KeyK, KeyAction::Press},      {Key::KeyK, KeyAction::Release},
      {Key::KeyS, KeyAction::Press},      {Key::KeyS, KeyAction::Release},
  };
  EXPECT_THAT(input_.synthesis.sent(), ElementsAreArray(expected));
  EXPECT_THAT(capturing_at_backspace, ::testing::Each(false));
  EXPECT_TRUE(hook_instance().capturing());
}

TEST_F(TypingPathTest, ReplacementThatOnlyAddsTextSendsNoBackspace) {
  start_with(" o");
  handle_key_event({"k", Key::KeyK});
  EXPECT_EQ(typed_buffer(), " okay");
  const SentKeyEvent expected[] = {
      {Key::KeyA, KeyAction::Press}, {Key::KeyA, KeyAction::Release},
      {Key::KeyY, KeyAction::Press}, {Key::KeyY, KeyAction::Release},
  };
  EXPECT_THAT(input_.synthesis.sent(), ElementsAreArray(expected));
}

// The case follows the modifiers the shorthand's last key was typed with. The hook's
// Shift may be another by then: a burst's own Shift press still coming back, or the user
// letting go of Shift.
TEST_F(TypingPathTest, ReplacementCaseFollowsTheModifiersTheKeyWasTypedWith) {
  struct Case {
    const char* what;
    bool hook_shift;
    std::optional<ModifierState> typed_with;
    std::string expected;
  };
  const Case cases[] = {
      {"typed plain, a burst's Shift still down", true, ModifierState{false, false}, "hanks"},
      {"typed with Shift, Shift let go since", false, ModifierState{true, false}, "HANKS"},
      {"typed under Caps Lock", false, ModifierState{false, true}, "HANKS"},
      {"typed with both", false, ModifierState{true, true}, "hanks"},
      {"not known: the hook's state now", true, std::nullopt, "HANKS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_with("so tn");
    InputEvent shift{.kind = c.hook_shift ? InputEventKind::KeyPress : InputEventKind::KeyRelease,
                     .key = Key::ShiftRight, .origin = platform::InputOrigin::Own};
    ASSERT_TRUE(input_.hook.feed(shift));
    ASSERT_EQ(hook_instance().shift_down(), c.hook_shift);
    handle_key_event({"x", Key::KeyX, 0, 0, c.typed_with});
    EXPECT_EQ(typed_buffer(), "so thanks");
    EXPECT_EQ(input_.synthesis.burst_characters(), c.expected);
  }
  ASSERT_TRUE(input_.hook.feed({.kind = InputEventKind::KeyRelease, .key = Key::ShiftRight,
                                .origin = platform::InputOrigin::Own}));
}

TEST_F(TypingPathTest, FailedBackspaceStillTypesTheTextAndKeepsTheBuffer) {
  start_with("so tn");
  input_.synthesis.fail_attempt(1);  // the first release
  handle_key_event({"x", Key::KeyX});
  EXPECT_EQ(typed_buffer(), "so thanks");
  auto sent = input_.synthesis.sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), (SentKeyEvent{Key::Backspace, KeyAction::Press}));
  EXPECT_EQ(std::count(sent.begin(), sent.end(), SentKeyEvent{Key::Backspace, KeyAction::Press}), 1);
  EXPECT_EQ(sent.back(), (SentKeyEvent{Key::KeyS, KeyAction::Release}));
  EXPECT_TRUE(hook_instance().capturing());
}

TEST_F(TypingPathTest, LongBufferIsCutOnlyAfterAReplacement) {
  start_with(std::string(600, 'z'));
  EXPECT_EQ(typed_buffer().size(), 600u);

  // 498 bytes, then x: 499, minus "nx", plus "hanks" = 502, minus the first 301.
  start_with(std::string(495, 'z') + " tn");
  handle_key_event({"x", Key::KeyX});
  EXPECT_EQ(typed_buffer(), std::string(194, 'z') + " thanks");

  // Just under the limit after the replacement: no cut.
  start_with(std::string(491, 'z') + " tn");
  handle_key_event({"x", Key::KeyX});
  EXPECT_EQ(typed_buffer(), std::string(491, 'z') + " thanks");
}

TEST_F(TypingPathTest, ResetFromAnotherThreadNeverWaitsForTheSending) {
  start_with("so tn");
  std::future_status reset_status = std::future_status::deferred;
  std::once_flag once;
  input_.synthesis.on_send([&](const SentKeyEvent&) {
    std::call_once(once, [&] {
      // As the hook thread's click listener would, while this worker sends.
      auto reset = std::async(std::launch::async, reset_typed_buffer);
      reset_status = reset.wait_for(10s);
    });
  });
  handle_key_event({"x", Key::KeyX});
  EXPECT_EQ(reset_status, std::future_status::ready);
  EXPECT_EQ(typed_buffer(), "");
}

}  // namespace
}  // namespace brevalink

namespace brevalink {
namespace {

// The whole road as on the desktop: the user's keys go to the fake hook, its listener hands
// them to the typing worker, and the bursts come back to the hook. The fake keeps the target
// application's text in the order the events reached "the system".
class TypingOrderTest : public TypingPathTest {
 protected:
  TypingOrderTest() {
    static std::atomic<bool>* forward = [] {
      auto* flag = new std::atomic<bool>(false);
      hook_instance().add_key_press_listener([flag](KeyEvent event) {
        if (*flag) submit_key_event(std::move(event));
      });
      return flag;
    }();
    forward_ = forward;
    *forward_ = true;
    input_.synthesis.echo_to(&input_.hook);
    input_.hook.set_target_text("");
  }
  // Nothing of a test may run on once its fakes are reset or gone.
  void TearDown() override { EXPECT_TRUE(settle()); }
  ~TypingOrderTest() override {
    *forward_ = false;
    input_.synthesis.echo_to(nullptr);
    input_.synthesis.before_burst({});
    input_.synthesis.during_burst(0, {});
    input_.synthesis.after_burst({});
  }

  // Posts the keys as the user types them; '\b' is Backspace.
  void type(const std::string& keys) {
    for (char c : keys) {
      if (c == '\b') {
        input_.hook.type_user_key(Key::Backspace, "\b");
      } else {
        input_.hook.type_user_key(map_char_to_key_stroke(static_cast<unsigned char>(c)).key.value(), std::string(1, c));
      }
    }
  }

  // Waits until nothing is in flight: every event posted to the hook handled, every task it
  // handed the worker run, and nothing posted meanwhile (a round's echoes, a correction).
  bool settle() {
    for (int turn = 0; turn < 100; ++turn) {
      const std::uint64_t posted = input_.hook.last_sequence();
      if (!input_.hook.wait_idle(10s)) return false;
      std::promise<void> done;
      auto ran = done.get_future();
      typing_worker().submit([&done] { done.set_value(); });
      if (ran.wait_for(10s) != std::future_status::ready) return false;
      if (input_.hook.last_sequence() == posted) return true;
    }
    return false;
  }

  // Runs once, in the first burst only.
  static std::function<void()> once(std::function<void()> action) {
    auto done = std::make_shared<bool>(false);
    return [done, action = std::move(action)] {
      if (!*done) {
        *done = true;
        action();
      }
    };
  }

  std::atomic<bool>* forward_ = nullptr;
};

TEST_F(TypingOrderTest, KeysTypedWhileAReplacementGoesOutKeepTheirPlace) {
  enum class When { BeforeTheBurst, InsideTheBurst, AfterTheBurst };
  struct Case {
    const char* what;
    When when;
    std::string more;  // the keys typed right after the shorthand's x
    std::string expected;
    std::optional<Key> held = std::nullopt;  // still down when the burst goes out
  };
  const Case cases[] = {
      // They reach the application first: the Backspaces would take them.
      {"typed ahead", When::BeforeTheBurst, " ok", "so thanks okay"},
      {"typed ahead, with a Backspace", When::BeforeTheBurst, " pq\bz", "so thanks pz"},
      {"typed ahead, a whole shorthand", When::BeforeTheBurst, " tnx", "so thanks thanks"},
      // The system drops the burst's press of a key that is down: "thanks" loses its a.
      {"typed ahead and still held", When::BeforeTheBurst, " a", "so thanks a", Key::KeyA},
      // The system runs them between the burst's own events.
      {"inside the erasure", When::InsideTheBurst, " ok", "so thanks okay"},
      // While capture is paused for the burst: they must still reach the record.
      {"after the burst, capture paused", When::AfterTheBurst, " ab", "so thanks ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_typed_buffer();
    input_.hook.set_target_text("");
    auto more = once([this, keys = c.more] { type(keys); });
    input_.synthesis.before_burst(c.when == When::BeforeTheBurst ? more : std::function<void()>{});
    input_.synthesis.during_burst(1, c.when == When::InsideTheBurst ? more : std::function<void()>{});
    input_.synthesis.after_burst(c.when == When::AfterTheBurst ? more : std::function<void()>{});
    if (c.held) input_.synthesis.hold_key(*c.held);
    type("so tnx");
    EXPECT_TRUE(testing::wait_until([&] {
      return typed_buffer() == c.expected && input_.hook.target_text() == c.expected;
    }, 5s));
    // And it stays so once every round of the case is over.
    ASSERT_TRUE(settle());
    EXPECT_EQ(typed_buffer(), c.expected);
    EXPECT_EQ(input_.hook.target_text(), c.expected);
  }
}

TEST_F(TypingOrderTest, AWholeLineTypedAheadOfEveryReplacementComesOutRight) {
  // Every key reaches the system before the worker has handled the first shorthand.
  type("so tnx tnx ok");
  const std::string expected = "so thanks thanks okay";
  EXPECT_TRUE(testing::wait_until([&] { return typed_buffer() == expected && input_.hook.target_text() == expected; }, 5s));
  ASSERT_TRUE(settle());
  EXPECT_EQ(typed_buffer(), expected);
  EXPECT_EQ(input_.hook.target_text(), expected);
}

TEST_F(TypingOrderTest, KeysTypedBetweenTheRoundsAreTakenInByTheNextCorrection) {
  // Keys typed ahead of the replacement call for a correction, and a key comes after every
  // burst, before the next goes out. A correction that leaves that key out has its
  // Backspaces take it in place of what differs, and the rounds never agree.
  input_.synthesis.before_burst(once([this] { type(" ab"); }));
  auto keys_after = std::make_shared<int>(0);
  input_.synthesis.after_burst([this, keys_after] {
    if ((*keys_after)++ < 4) type("z");
  });
  type("so tnx");
  const auto meant = [] {
    const std::string buffer = typed_buffer();
    return buffer.starts_with("so thanks abz") && buffer.find_first_not_of('z', 12) == std::string::npos;
  };
  EXPECT_TRUE(testing::wait_until([&] { return meant() && input_.hook.target_text() == typed_buffer(); }, 5s));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(meant()) << typed_buffer();
  EXPECT_EQ(input_.hook.target_text(), typed_buffer());
}

TEST_F(TypingOrderTest, ACorrectionOvertakenByKeysIsMadeAgainOnThem) {
  // Keys typed ahead of the replacement call for a correction, and before each of the next
  // bursts starts another key reaches the system. A correction sent as it was made has its
  // Backspaces take that key, and so does the next one: the rounds run out wrong.
  auto keys_before = std::make_shared<int>(0);
  input_.synthesis.before_burst([this, keys_before] {
    const int burst = (*keys_before)++;
    if (burst == 0) type(" ab");
    if (burst >= 1 && burst <= 6) type("z");
  });
  type("so tnx");
  const std::string expected = "so thanks abzzzzzz";
  EXPECT_TRUE(testing::wait_until([&] { return typed_buffer() == expected && input_.hook.target_text() == expected; }, 5s));
  ASSERT_TRUE(settle());
  EXPECT_EQ(typed_buffer(), expected);
  EXPECT_EQ(input_.hook.target_text(), expected);
}

}  // namespace
}  // namespace brevalink
