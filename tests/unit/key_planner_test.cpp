// The keys planned for a text under a layout and a keyboard state, on keymaps compiled
// from the system's keyboard descriptions as setxkbmap would make them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/x11/key-planner.hpp"

namespace brevalink::platform::x11 {
namespace {

// Hands out its keys in turn; none once they are used up.
class ListSpares : public SpareKeys {
 public:
  explicit ListSpares(std::vector<std::uint8_t> free) : free_(std::move(free)) {}
  std::optional<SynthesisKeycodes::Spare> spare_for(std::uint32_t) override {
    if (free_.empty()) return std::nullopt;
    const std::uint8_t keycode = free_.front();
    free_.erase(free_.begin());
    return SynthesisKeycodes::Spare{keycode, true};
  }
  bool spares_taken() const override { return free_.empty(); }
  std::vector<std::uint8_t> take_outlived() override { return {}; }

 private:
  std::vector<std::uint8_t> free_;
};

// The characters' presses and releases, as the text's path hands them over.
Burst text_burst(const std::u32string& text) {
  Burst burst;
  for (const char32_t c : text) {
    if (c == U'\b') {
      burst.events.push_back({KeyAction::Press, Key::Backspace});
      burst.events.push_back({KeyAction::Release, Key::Backspace});
      continue;
    }
    burst.events.push_back({KeyAction::Press, Key{0}, c});
    burst.events.push_back({KeyAction::Release, Key{0}, c});
  }
  return burst;
}

class KeyPlannerTest : public ::testing::Test {
 protected:
  struct Plan {
    std::string keys;  // the requests in order: +KEY, -KEY, group N, bind spare, check
    KeyPlan plan;
  };

  Plan plan(const char* layouts, std::uint8_t group, const std::u32string& text, std::vector<const char*> held = {},
            std::vector<std::uint8_t> spares = {}) {
    const xkb_rule_names names{"evdev", "pc105", layouts, "", ""};
    keymap_.reset(xkb_keymap_new_from_names(context_.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    EXPECT_NE(keymap_, nullptr) << layouts;
    if (!keymap_) return {};
    const LevelTable table(keymap_.get(), group, 0);
    KeyboardState state;
    state.group = group;
    state.locked_group = group;
    KeysDown down;
    for (const char* name : held) {
      down[xkb_keymap_key_by_name(keymap_.get(), name)] = true;
      if (std::string(name).ends_with("FSH")) state.base_mods |= kShiftMask;
    }
    ListSpares free(std::move(spares));
    LevelTyping typing(&table, state, down, free);
    const Burst burst = text_burst(text);
    Plan out{{}, plan_keys(burst, 0, typing, down, [&](Key) { return place("BKSP"); })};
    out.keys = describe(out.plan.planned);
    return out;
  }

  std::string describe(const PlannedRequests& planned) {
    std::string keys;
    for (const BurstRequest& sent : planned.requests) {
      if (!keys.empty()) keys += ' ';
      switch (sent.kind) {
        case BurstRequest::Kind::Key:
          if (sent.release_first) keys += '-' + name(sent.keycode) + ' ';
          keys += (sent.press ? '+' : '-') + name(sent.keycode);
          break;
        case BurstRequest::Kind::LockGroup:
          keys += "group " + std::to_string(sent.value);
          break;
        case BurstRequest::Kind::Bind: {
          char keysym[64] = {};
          xkb_keysym_get_name(sent.value, keysym, sizeof keysym);
          keys += "bind " + name(sent.keycode) + ' ' + keysym;
          break;
        }
        case BurstRequest::Kind::Checkpoint:
          keys += "check";
          break;
      }
    }
    return keys;
  }

  std::uint8_t place(const char* name) {
    return static_cast<std::uint8_t>(xkb_keymap_key_by_name(keymap_.get(), name));
  }
  std::string name(std::uint8_t keycode) {
    const char* found = xkb_keymap_key_get_name(keymap_.get(), keycode);
    return found ? found : std::to_string(keycode);
  }

  XkbContextPtr context_{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
  XkbKeymapPtr keymap_;
};

TEST_F(KeyPlannerTest, EachCharacterGetsTheKeysOfItsLevelAndGroup) {
  struct Case {
    const char* layouts;
    std::uint8_t group;
    std::u32string text;
    std::vector<const char*> held;
    const char* keys;
  };
  const Case cases[] = {
      {"us", 0, U"a", {}, "+AC01 -AC01"},
      {"us", 0, U"aB", {}, "+AC01 -AC01 +LFSH +AB05 -AB05 -LFSH"},
      // The user's Shift is let go for a small letter and given back at the end.
      {"us", 0, U"a", {"LFSH"}, "-LFSH +AC01 -AC01 +LFSH"},
      // A key still held is let go before it is pressed again.
      {"us", 0, U"a", {"AC01"}, "-AC01 +AC01 -AC01"},
      // The modifiers are given back before a key that types no character.
      {"us", 0, U"A\bb", {}, "+LFSH +AC01 -AC01 -LFSH +BKSP -BKSP +AB05 -AB05"},
      {"de", 0, U"zy", {}, "+AD06 -AD06 +AB01 -AB01"},
      // The third level by the lowest key that gives it: pc105's level-three key.
      {"de", 0, U"@", {}, "+LVL3 +AD01 -AD01 -LVL3"},
      {"fr", 0, U"a1", {}, "+AD01 -AD01 +LFSH +AE01 -AE01 -LFSH"},
      // A character that only the other group has is typed in it, then the group goes back.
      {"us,de", 0, U"zü", {}, "+AB01 -AB01 group 1 +AD11 -AD11 group 0"},
      {"us,de", 1, U"z", {}, "+AD06 -AD06"},
      {"us,ru", 0, U"жa", {}, "group 1 +AC10 -AC10 group 0 +AC01 -AC01"},
      {"us,ru", 1, U"я", {}, "+AB01 -AB01"},
      {"ru", 0, U"й", {}, "+AD01 -AD01"},
  };
  for (const Case& c : cases) {
    const Plan planned = plan(c.layouts, c.group, c.text, c.held);
    EXPECT_EQ(planned.keys, c.keys) << c.layouts << " group " << int(c.group);
    EXPECT_EQ(planned.plan.sent, c.text.size() * 2) << c.layouts;
    EXPECT_FALSE(planned.plan.first_failure) << c.layouts;
    EXPECT_FALSE(planned.plan.next_part) << c.layouts;
  }
}

TEST_F(KeyPlannerTest, ACharacterNoGroupHasIsBoundToASpareOrWaitsForOne) {
  const Plan bound = plan("ru", 0, U"йq", {}, {200});
  EXPECT_EQ(bound.keys, "+AD01 -AD01 bind " + name(200) + " q +" + name(200) + " -" + name(200));
  EXPECT_FALSE(bound.plan.next_part);

  // Every spare is bound: the text stops at the character, for a later part.
  const Plan waiting = plan("ru", 0, U"йqй", {}, {});
  EXPECT_EQ(waiting.keys, "+AD01 -AD01");
  EXPECT_EQ(waiting.plan.next_part, 2u);
  EXPECT_EQ(waiting.plan.sent, 2u);
}

TEST_F(KeyPlannerTest, TheCaptureExpectsEveryKeyItSendsAndMayMissTheFreeingRelease) {
  const Plan planned = plan("us", 0, U"A", {"AC01"});
  ASSERT_EQ(planned.keys, "+LFSH -AC01 +AC01 -AC01 -LFSH");
  const std::uint8_t a = place("AC01"), shift = place("LFSH");
  const std::vector<std::tuple<std::uint8_t, bool, bool, std::size_t>> wanted = {
      {shift, true, false, 0}, {a, false, true, 0}, {a, true, false, 0}, {a, false, false, 1}, {shift, false, true, 1}};
  std::vector<std::tuple<std::uint8_t, bool, bool, std::size_t>> expected;
  for (const ExpectedEvent& event : planned.plan.planned.expected)
    expected.emplace_back(event.keycode, event.press, event.optional, event.index);
  EXPECT_EQ(expected, wanted);
}

// A server without XKB: the keys of a US keyboard, each run of those that take Shift inside
// one right Shift, which counts as part of the event before it.
TEST_F(KeyPlannerTest, WithoutTheLayoutEachKeyGoesAsOnAUsKeyboardInsideItsShift) {
  plan("us", 0, U"");  // the keymap, for the key names
  auto key = [](KeyAction kind, Key k, bool shift) { return SyntheticEvent{kind, k, 0, shift}; };
  Burst burst;
  for (const auto& [k, shift] : {std::pair{Key::KeyA, true}, {Key::KeyB, true}, {Key::KeyA, false}, {Key::KeyB, true}}) {
    burst.events.push_back(key(KeyAction::Press, k, shift));
    burst.events.push_back(key(KeyAction::Release, k, shift));
  }
  const KeysDown down;
  ListSpares spares({});
  LevelTyping typing(nullptr, std::nullopt, down, spares);
  const KeyPlan planned = plan_keys(burst, 0, typing, down, [&](Key k) {
    return k == Key::KeyA ? place("AC01") : k == Key::KeyB ? place("AB05") : k == Key::ShiftRight ? place("RTSH") : 0;
  });
  EXPECT_EQ(describe(planned.planned),
            "+RTSH +AC01 -AC01 +AB05 -AB05 -RTSH +AC01 -AC01 +RTSH +AB05 -AB05 -RTSH");
  std::vector<std::size_t> indexes;
  for (const ExpectedEvent& event : planned.planned.expected) indexes.push_back(event.index);
  EXPECT_EQ(indexes, (std::vector<std::size_t>{0, 0, 1, 2, 3, 3, 4, 5, 5, 6, 7, 7}));
  EXPECT_EQ(planned.sent, 8u);
}

// The capture catches up at checkpoints; the X server loses recorded events once it is a
// few hundred behind. Each case counts the events the capture sees between checkpoints.
TEST_F(KeyPlannerTest, ALongBurstHasACheckpointEverySoManyEvents) {
  constexpr std::size_t k = kCheckpointEvents;
  struct Case {
    const char* what;
    std::u32string text;
    std::vector<const char*> held;
    std::vector<std::size_t> events;
  };
  const std::u32string fill(k / 2, U'b');  // as many events as fit
  const Case cases[] = {
      {"short", U"ab", {}, {4}},
      {"as many as fit", fill, {}, {k}},
      {"one key more", fill + U"b", {}, {k, 2}},
      {"a Shift counts", fill.substr(1) + U"B", {}, {k, 2}},
      {"a freeing release counts", U"a" + fill.substr(1), {"AC01"}, {k, 1}},
      {"a long correction", std::u32string(5 * k / 2, U'\b') + U"ab", {}, {k, k, k, k, k, 4}},
  };
  for (const Case& c : cases) {
    const Plan planned = plan("us", 0, c.text, c.held);
    std::vector<std::size_t> events{0};
    for (const BurstRequest& request : planned.plan.planned.requests) {
      if (request.kind == BurstRequest::Kind::Checkpoint) events.push_back(0);
      if (request.kind == BurstRequest::Kind::Key) events.back() += request.release_first ? 2 : 1;
    }
    EXPECT_EQ(events, c.events) << c.what;
  }
  // The group change and the binding that a key needs come after the checkpoint, with it.
  const Plan grouped = plan("us,ru", 1, std::u32string(k / 2, U'я') + U"z");
  EXPECT_TRUE(grouped.keys.ends_with("-AB01 check group 0 +AB01 -AB01 group 1")) << grouped.keys;
  const Plan bound = plan("ru", 0, std::u32string(k / 2, U'й') + U"q", {}, {200});
  EXPECT_TRUE(bound.keys.ends_with("-AD01 check bind " + name(200) + " q +" + name(200) + " -" + name(200)))
      << bound.keys;
}

}  // namespace
}  // namespace brevalink::platform::x11
