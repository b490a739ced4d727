/*
 * Tests process_io, which turns the current typed buffer into an optional Replacement: how many
 * characters to erase from the end and what to type instead. process_io reads and sets the shared
 * flags capitalise_next and capitalise_char across calls. So the Planner fixture resets them
 * before each test, and resets the debug flags after it. Its tree holds a single shorthand, tnx to
 * thanks. Single-buffer cases check the planned difference, typing cases feed keys one by one and
 * apply each replacement, and the last test covers to_utf8_lossy and count_characters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "assets/io-processor.hpp"
#include "lib/process-flags.hpp"
#include "lib/utf8.hpp"

namespace brevalink {

// Lets gtest print a Replacement as its two fields in failure messages instead of raw bytes.
void PrintTo(const Replacement& r, std::ostream* os) {
  *os << "{new_text: \"" << r.new_text << "\", clear_amount: " << r.clear_amount << "}";
}

namespace {

using Json = nlohmann::ordered_json;

// Backs the context_buffer callback that is passed to process_io, so each test can switch the
// setting directly without loading settings.
bool context_buffer_setting = false;
bool context_buffer() { return context_buffer_setting; }

// Builds a tree with only tnx mapped to thanks, keyed in reverse as the writer produces it.
// longest_input_io limits how much of the buffer's end is searched; tests use the default 10 and
// also -1.
ReverseTree tnx_tree(int longest_input_io = 10) {
  ReverseTree tree;
  load_reverse_tree(
      tree,
      Json::parse(fmt::format(
          R"({{"longest_input_io": {}, "root": {{"x": {{"n": {{"t": {{"o>": "thanks"}}}}}}}}}})",
          longest_input_io)));
  return tree;
}

class Planner : public ::testing::Test {
 protected:
  void SetUp() override {
    capitalise_next = false;
    capitalise_char = ' ';
    context_buffer_setting = false;
  }
  void TearDown() override {
    debug_output = false;
    debug_mode = false;
  }

  std::optional<Replacement> plan(std::string_view buffer) {
    return process_io(buffer, tree, &context_buffer);
  }

  // Types the keys one by one into an emptied buffer and carries out each replacement as
  // the typing path does.
  std::string type(std::string_view keys) {
    std::string buffer;
    for (char key : keys) {
      buffer.push_back(key);
      if (auto r = plan(buffer)) {
        // The buffer is first made valid UTF-8, so stepping back from its end always lands on
        // character starts.
        std::string text = to_utf8_lossy(buffer);
        std::size_t keep = text.size();
        // Erases clear_amount characters, not bytes. Each step moves back one byte and then past
        // any continuation bytes (10xxxxxx), so a two-byte é counts once.
        for (std::size_t erased = 0; erased < r->clear_amount; ++erased) {
          do --keep;
          while ((static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80);
        }
        buffer = text.substr(0, keep) + r->new_text;
      }
    }
    return buffer;
  }

  ReverseTree tree = tnx_tree();
};

struct PlanCase {
  const char* name;
  std::string buffer;
  std::optional<Replacement> expected;
};

class PlanOneKey : public Planner, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(PlanOneKey, GivesTheDifference) { EXPECT_EQ(plan(GetParam().buffer), GetParam().expected); }

// "ok tnx" plans {"hanks", 2}: tnx and thanks share the leading "t", so only "nx" is erased and
// "hanks" is typed. Characters before the shorthand, a long buffer or a stray invalid byte do not
// change that count.
INSTANTIATE_TEST_SUITE_P(
    Buffers, PlanOneKey,
    ::testing::Values(
        PlanCase{"ShorthandAtTheEnd", "ok tnx", Replacement{"hanks", 2}},
        PlanCase{"AgreementCountsCharacters", "café tnx", Replacement{"hanks", 2}},
        PlanCase{"WindowCropsLongBuffers", std::string(600, 'a') + " ok tnx",
                 Replacement{"hanks", 2}},
        PlanCase{"InvalidBytesBeforeTheShorthand", "\xC3 tnx", Replacement{"hanks", 2}},
        PlanCase{"SpacingHitInLowerCaseDoesNotEndTheRegion", "x Abc. 5", std::nullopt},
        PlanCase{"SpacingHitApplies", "x abc. 5", Replacement{" .5", 3}},
        PlanCase{"NothingFound", "ok", std::nullopt}, PlanCase{"EmptyBuffer", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct TypingCase {
  const char* name;
  bool context_buffer;
  const char* keys;
  const char* typed;
};

class Typing : public Planner, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(Typing, CapitalisesSentenceStarts) {
  context_buffer_setting = GetParam().context_buffer;
  EXPECT_EQ(type(GetParam().keys), GetParam().typed);
}

// A sentence mark (. ! or ?), with or without a blank after it, arms capitalisation, and the next
// letter alone is upper-cased. A leading blank arms it only while context_buffer is on. Nothing
// arms once other text has been typed, so "ab. c" stays lower case. A shorthand typed after arming
// still expands.
INSTANTIATE_TEST_SUITE_P(
    Keys, Typing,
    ::testing::Values(TypingCase{"AfterPeriodAndBlank", false, ". h", ". H"},
                      TypingCase{"RightAfterMark", false, "!h", "!H"},
                      TypingCase{"MoreMarksKeepItArmed", false, "?. !h", "?. !H"},
                      TypingCase{"OnlyOnce", false, ". hh", ". Hh"},
                      TypingCase{"NotOnceThreeBytesWereTyped", false, "ab. c", "ab. c"},
                      TypingCase{"LeadingBlankWithSetting", true, " h", " H"},
                      TypingCase{"LeadingBlankWithoutSetting", false, " h", " h"},
                      TypingCase{"SettingAloneArmsNothingLater", true, "ab. c", "ab. c"},
                      TypingCase{"ThenShorthand", false, ". tnx", ". thanks"}),
    [](const auto& info) { return std::string(info.param.name); });

// Arming is decided from the first bytes only: "." arms and records '.', while "ab." leaves it
// off.
TEST_F(Planner, ArmingFollowsTheFirstBytes) {
  EXPECT_EQ(plan("."), std::nullopt);
  EXPECT_TRUE(capitalise_next);
  EXPECT_EQ(capitalise_char, '.');

  capitalise_next = false;
  EXPECT_EQ(plan("ab."), std::nullopt);
  EXPECT_FALSE(capitalise_next);

  context_buffer_setting = true;
  EXPECT_EQ(plan(" "), std::nullopt);
  EXPECT_TRUE(capitalise_next);
  EXPECT_EQ(capitalise_char, ' ');
  // " h" gives {"H", 1}: the h is erased and retyped as H, and the flag is cleared so only one
  // letter changes.
  EXPECT_EQ(plan(" h"), (Replacement{"H", 1}));
  EXPECT_FALSE(capitalise_next);
}

// With an empty tree nothing is replaced, capitalisation included, even with context_buffer on.
TEST_F(Planner, NoDataMapNeverReplaces) {
  tree = ReverseTree{};
  context_buffer_setting = true;
  for (const char* buffer : {".", ". ", ". h", "ok tnx", " ", " h"}) {
    EXPECT_EQ(plan(buffer), std::nullopt) << buffer;
  }
}

// A negative longest_input_io turns off cropping, so the whole buffer is searched.
TEST_F(Planner, NegativeLongestTakesTheWholeBuffer) {
  tree = tnx_tree(-1);
  EXPECT_EQ(plan("ok tnx"), (Replacement{"hanks", 2}));
}

TEST_F(Planner, PrintsTheTwoDebugLines) {
  debug_output = true;
  debug_mode = true;
  testing::internal::CaptureStdout();
  plan("é12345 tnx");
  // With longest_input_io 10, "é12345 tnx" is 11 bytes because é takes two. Cropping to the last
  // 10 bytes starts at byte 1, inside é, so its lone second byte prints as U+FFFD.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "max_size: 10, crop_index: 1, process_text: \uFFFD12345 tnx\n"
            "input_io: \uFFFD12345 tnx, searchHits: "
            R"([ioHolder { input: "tnx", output: "thanks" }], max_range: 22,orginal_pairs: )"
            R"([ioHolder { input: "tnx", output: "thanks" }])"
            "\n");
}

// Without a tree or callback, process_io uses the process-wide reverse_tree and the loaded
// settings. Loading an empty object clears that tree again.
TEST_F(Planner, ProcessWideTreeAndSetting) {
  load_reverse_tree(
      reverse_tree,
      Json::parse(R"({"longest_input_io": 3, "root": {"x": {"n": {"t": {"o>": "thanks"}}}}})"));
  EXPECT_EQ(process_io("ok tnx"), (Replacement{"hanks", 2}));
  // No settings loaded: context_buffer reads as off.
  EXPECT_EQ(process_io(" "), std::nullopt);
  EXPECT_FALSE(capitalise_next);
  load_reverse_tree(reverse_tree, Json::object());
  EXPECT_EQ(process_io("ok tnx"), std::nullopt);
}

struct LossyCase {
  std::string bytes;
  std::string text;
};

// Each maximal invalid subpart becomes one U+FFFD. A cut sequence such as E2 82 becomes a single
// replacement, while bytes that can never begin a valid sequence, as in C0 AF, become one
// replacement each.
TEST(DecodeLossy, ReplacesEachMaximalInvalidSubpart) {
  const std::string r = "\uFFFD";
  for (const LossyCase& c : {
           LossyCase{"abc", "abc"},
           LossyCase{"caf\xC3\xA9", "café"},
           LossyCase{"\xC3", r},
           LossyCase{"\xE2\x82"
                     "a",
                     r + "a"},
           LossyCase{"\xC0\xAF", r + r},
           LossyCase{"\xED\xA0\x80", r + r + r},
           LossyCase{"\xF4\x90\x80\x80", r + r + r + r},
           LossyCase{"\xF0\x9F\x98\x80\xFF", "\U0001F600" + r},
           LossyCase{"\xA9x", r + "x"},
       }) {
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.text) << c.bytes;
  }
  // count_characters counts code points: c, a, f, é, the blank and the emoji make 6.
  EXPECT_EQ(count_characters("café \U0001F600"), 6u);
}

}  // namespace
}  // namespace brevalink
