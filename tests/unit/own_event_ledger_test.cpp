// The ledger that tells the program's own events from the user's: a recorded stream of
// markers and key events in, the burst's outcome out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/own-event-ledger.hpp"

namespace brevalink::platform {
namespace {

// One item of what the capture sees: a marker of the burst, or a key event.
struct Seen {
  // Kind tells the replay loop which marker id to report for an item or that the item goes through
  // classify; the defaults let a marker item be made from its kind alone.
  enum Kind { Start, Checkpoint, End, Key } kind;
  std::uint8_t keycode = 0;  // of a checkpoint: its number, from 1
  bool press = false;
};
constexpr Seen start{Seen::Start};
constexpr Seen end{Seen::End};
// The number is kept in keycode, and the loop reports it as the start marker's id plus that
// number, so checkpoint 1 is the id just after the start marker.
constexpr Seen checkpoint(std::uint8_t number) { return {Seen::Checkpoint, number}; }
constexpr Seen down(std::uint8_t keycode) { return {Seen::Key, keycode, true}; }
constexpr Seen up(std::uint8_t keycode) { return {Seen::Key, keycode, false}; }

// Each case starts a recording and begins a burst of expected events. It replays its stream
// through marker_seen and classify, then waits for the burst. It compares the origins, whether the
// end was seen, the dropped indices and the inside counts.
TEST(OwnEventLedger, TellsTheBurstsEventsFromTheUsersAndReportsWhatWasLost) {
  struct Case {
    const char* what;
    // Each expected event gives a keycode, press or release, a flag that the optional-release case
    // sets on its release, and an index into the burst.
    std::vector<ExpectedEvent> expected;
    std::vector<Seen> stream;
    std::string origins;  // per key event: o own, u the user's
    // Indices of expected events reported as lost; in the dropped-press case down(10) never
    // arrives, so index 0 is listed.
    std::vector<std::size_t> dropped;
    std::vector<std::size_t> inside_before;  // for each of the user's presses inside
    bool seen = true;
    std::size_t checkpoints = 0;
  };
  // In "a user's key inside", down(20) arrives after the burst's first two events have matched, so
  // it is marked u and its before count is 2; in "a release that never came", down(12) follows
  // only down(10), giving 1.
  const Case cases[] = {
      {"back as sent", {{10, true, false, 0}, {10, false, false, 1}}, {start, down(10), up(10), end}, "oo", {}, {}},
      {"a user's key inside",
       {{10, true, false, 0}, {10, false, false, 1}, {11, true, false, 2}, {11, false, false, 3}},
       {start, down(10), up(10), down(20), down(11), up(11), end},
       "oouoo",
       {},
       {2}},
      {"a press the server dropped",
       {{10, true, false, 0}, {10, false, false, 1}, {11, true, false, 2}, {11, false, false, 3}},
       {start, up(10), down(11), up(11), end},
       "ooo",
       {0},
       {}},
      {"an optional release that did not come back",
       {{10, false, true, 0}, {10, true, false, 0}, {10, false, false, 1}},
       {start, down(10), up(10), end},
       "oo",
       {},
       {}},
      {"a release that never came: later events are the user's",
       {{10, true, false, 0}, {10, false, false, 1}},
       {start, down(10), down(12), end},
       "ou",
       {},
       {1}},
      {"the end marker lost", {{10, true, false, 0}, {10, false, false, 1}}, {start, down(10), up(10)}, "oo", {}, {},
       false},
      {"checkpoints keep the burst going",
       {{10, true, false, 0}, {10, false, false, 1}, {11, true, false, 2}, {11, false, false, 3}},
       {start, down(10), checkpoint(1), up(10), down(20), checkpoint(2), down(11), up(11), end},
       "oouoo",
       {},
       {2},
       true,
       2},
      {"a checkpoint lost",
       {{10, true, false, 0}, {10, false, false, 1}, {11, true, false, 2}, {11, false, false, 3}},
       {start, down(10), up(10), checkpoint(2), down(11), up(11), end},
       "oooo",
       {},
       {},
       true,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnEventLedger ledger;
    ledger.recording_started();
    // Gives the end marker's id, or nothing on failure; 0 is the index of this part's first
    // expected event.
    const auto end_marker = ledger.begin_burst(c.expected, 0, c.checkpoints);
    ASSERT_TRUE(end_marker);
    // The start and checkpoint ids sit just below the end id: with 2 checkpoints and end id E,
    // start is E - 3, and checkpoints 1 and 2 are E - 2 and E - 1.
    const std::uint64_t start_marker = *end_marker - c.checkpoints - 1;
    std::string origins;
    for (const Seen& item : c.stream) {
      if (item.kind == Seen::Start) ledger.marker_seen(static_cast<std::uint32_t>(start_marker));
      if (item.kind == Seen::Checkpoint) ledger.marker_seen(static_cast<std::uint32_t>(start_marker + item.keycode));
      if (item.kind == Seen::End) ledger.marker_seen(static_cast<std::uint32_t>(*end_marker));
      if (item.kind != Seen::Key) continue;
      // classify gives each key event a sequence number and an origin.
      const auto [sequence, origin] = ledger.classify(true, item.press, item.keycode);
      origins += origin == InputOrigin::Own ? 'o' : 'u';
      // Only the user's presses are handed back, with their sequence, so the ledger can count them
      // as inside the burst.
      if (origin == InputOrigin::User && item.press)
        ledger.user_pressed({.kind = InputEventKind::KeyPress, .sequence = sequence});
    }
    // With the end marker missing, the case relies on ending the recording to get a result whose
    // seen is false.
    if (!c.seen) ledger.recording_ended();
    std::vector<InputEvent> typed_ahead;
    // 0 stands where the second test passes the sequence of the shorthand's key press.
    const OwnEventLedger::Result result = ledger.wait_for_burst(*end_marker, 0, typed_ahead);
    EXPECT_EQ(origins, c.origins);
    EXPECT_EQ(result.seen, c.seen);
    EXPECT_EQ(result.dropped, c.dropped);
    std::vector<std::size_t> before;
    // Only the before counts of the inside presses are compared.
    for (const auto& inside : result.inside) before.push_back(inside.before);
    EXPECT_EQ(before, c.inside_before);
  }
}

// User presses classified before the burst come back as typed ahead, and a press inside a later
// part counts from that part's first index.
TEST(OwnEventLedger, PressesBeforeTheBurstAreTypedAheadAndAPartCountsFromItsFirstEvent) {
  OwnEventLedger ledger;
  ledger.recording_started();
  // This press stands for the shorthand's key; its sequence is later passed to wait_for_burst and
  // presses_after, and it is never passed to user_pressed.
  const auto [shorthand_key, origin] = ledger.classify(true, true, 30);
  ASSERT_EQ(origin, InputOrigin::User);
  // A second user press before the burst, reported through user_pressed, is the one expected back
  // as typed ahead.
  const auto [ahead, ahead_origin] = ledger.classify(true, true, 31);
  ledger.user_pressed({.kind = InputEventKind::KeyPress, .sequence = ahead});
  // The second part of a burst: its events start at index 6.
  const auto end_marker = ledger.begin_burst({{10, true, false, 6}, {10, false, false, 7}}, 6);
  ASSERT_TRUE(end_marker);
  // With no checkpoints, the start marker is the id just below the end.
  ledger.marker_seen(static_cast<std::uint32_t>(*end_marker - 1));
  const auto [inside, inside_origin] = ledger.classify(true, true, 32);
  ASSERT_EQ(inside_origin, InputOrigin::User);
  ledger.user_pressed({.kind = InputEventKind::KeyPress, .sequence = inside});
  // The part's own press and release of key 10 are classed as Own, unlike the user's key 32 before
  // them.
  EXPECT_EQ(ledger.classify(true, true, 10).second, InputOrigin::Own);
  EXPECT_EQ(ledger.classify(true, false, 10).second, InputOrigin::Own);
  ledger.marker_seen(static_cast<std::uint32_t>(*end_marker));
  std::vector<InputEvent> typed_ahead;
  const OwnEventLedger::Result result = ledger.wait_for_burst(*end_marker, shorthand_key, typed_ahead);
  ASSERT_TRUE(result.seen);
  ASSERT_EQ(typed_ahead.size(), 1u);
  EXPECT_EQ(typed_ahead[0].sequence, ahead);
  ASSERT_EQ(result.inside.size(), 1u);
  // The inside press came before either of the part's events, so its count is the part's first
  // index, 6, not 0.
  EXPECT_EQ(result.inside[0].before, 6u);
  // Both reported presses, the typed-ahead one and the inside one, are counted after the
  // shorthand's key.
  EXPECT_EQ(ledger.presses_after(shorthand_key)->size(), 2u);
}

}  // namespace
}  // namespace brevalink::platform
