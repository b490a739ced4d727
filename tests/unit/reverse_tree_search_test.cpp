/*
 * Tests check search_reverse_tree on small trees. They cover which shorthands it finds at the end
 * of a text (orginal_pairs) and which it keeps (searchHits), how the typed text's case carries
 * into the output, the period-spacing rule that joins numbers, and max_range. They also check the
 * debug text of hits. Trees are built through load_reverse_tree from JSON whose keys spell each
 * shorthand backwards and end in an "o>" member holding the output.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/ReverseTree.V13.hpp"

namespace brevalink {

// gtest prints failing hits with this.
void PrintTo(const ioHolder& hit, std::ostream* os) { *os << format_io_holder(hit); }

namespace {

using Json = nlohmann::ordered_json;
using Hits = std::vector<ioHolder>;

// A tree holding the given shorthands, each stored from its last character down.
ReverseTree tree_of(const std::vector<std::pair<std::string, std::string>>& shorthands,
                    int longest_input_io = 10) {
  // For "tnx" the path is root["x"]["n"]["t"]["o>"] = "thanks", so a walk from the text's last
  // character backwards reaches the output; shorthands with a shared ending share nodes.
  Json root = Json::object();
  for (const auto& [shorthand, output] : shorthands) {
    Json* node = &root;
    for (auto c = shorthand.rbegin(); c != shorthand.rend(); ++c)
      node = &(*node)[std::string(1, *c)];
    (*node)["o>"] = output;
  }
  ReverseTree tree;
  load_reverse_tree(tree, Json{{"longest_input_io", longest_input_io}, {"root", root}});
  return tree;
}

struct SearchCase {
  const char* name;
  std::string text;
  Hits found;  // orginal_pairs
  Hits kept;   // searchHits
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class Search : public ::testing::TestWithParam<SearchCase> {
 protected:
  // Built once as a function-local static and shared by every case.
  static const ReverseTree& tree() {
    static const ReverseTree tree = tree_of({
        {"tnx", "thanks"},
        {" tnx", " thanks"},
        {" x", " y"},
        {"hello", "xhello"},
        {"tb", "t b"},
        {" q", ""},
    });
    return tree;
  }
};

TEST_P(Search, FindsAndChooses) {
  const SearchCase& c = GetParam();
  SearchResult result = search_reverse_tree(tree(), c.text);
  EXPECT_EQ(result.input_io, c.text);
  // A shorthand that starts the text, or follows ( or [, is found twice, once more than after a
  // letter; only the longest hit is kept, as " tnx" over "tnx".
  EXPECT_EQ(result.orginal_pairs, c.found);
  EXPECT_EQ(result.searchHits, c.kept);
  // max_range is longest_input_io plus the text's length: 10 + 6 = 16 for "ok tnx".
  EXPECT_EQ(result.max_range, 10 + c.text.size());
}

// The hit most cases expect for "tnx".
const ioHolder kTnx{"tnx", "thanks"};

INSTANTIATE_TEST_SUITE_P(
    Texts, Search,
    ::testing::Values(
        SearchCase{
            "LongestShorthandWins", "ok tnx", {kTnx, {" tnx", " thanks"}}, {{" tnx", " thanks"}}},
        SearchCase{"WordStartAtTheStart", "tnx", {kTnx, kTnx}, {kTnx}},
        SearchCase{"WordStartAfterBracket", "(tnx", {kTnx, kTnx}, {kTnx}},
        SearchCase{"WordStartAfterSquareBracket", "a[tnx", {kTnx, kTnx}, {kTnx}},
        SearchCase{"NoWordStartAfterOtherCharacters", "atnx", {kTnx}, {kTnx}},
        SearchCase{"NothingMatches", "ok", {}, {}}, SearchCase{"EmptyText", "", {}, {}},
        SearchCase{"NonAsciiEndingStopsTheWalk", "café", {}, {}},
        SearchCase{"TabReadsAsBlankAndIsKept", "a\tx", {{"\tx", "\ty"}}, {{"\tx", "\ty"}}},
        SearchCase{"EmptyOutputsStayEmpty", "\tq", {{"\tq", ""}}, {{"\tq", ""}}},
        SearchCase{"EmptyOutputAtWordStart", "q", {{"q", ""}}, {{"q", ""}}},
        // Lower-casing İ would make it longer; it keeps its bytes so positions line up.
        SearchCase{
            "LengthChangingCharacterKeepsAlignment", "İİ\tx", {{"\tx", "\ty"}}, {{"\tx", "\ty"}}},
        SearchCase{
            "CaseFollowsCommonEnding", "hELLO", {{"hELLO", "xhello"}}, {{"hELLO", "xhELLO"}}},
        SearchCase{"CapitalFollows", "Hello", {{"Hello", "xhello"}}, {{"Hello", "xHello"}}},
        SearchCase{"UpperCaseFollows", "HELLO", {{"HELLO", "xhello"}}, {{"HELLO", "xHELLO"}}},
        SearchCase{"CaseStopsAtFirstDifference",
                   "Tnx",
                   {{"Tnx", "thanks"}, {"Tnx", "thanks"}},
                   {{"Tnx", "thanks"}}},
        SearchCase{"CaseSkipsBlanks", "TB", {{"TB", "t b"}}, {{"TB", "T B"}}},
        SearchCase{"PeriodJoinsNumber", "3. 5", {{"3. 5", "3.5"}}, {{"3. 5", "3.5"}}},
        SearchCase{"PeriodWithoutDigitAfter", "3. ", {}, {}},
        SearchCase{"PeriodAtStart", ". 5", {}, {}},
        SearchCase{
            "PeriodAfterWordMovesBlank", "Abc. 5", {{"abc. 5", "abc .5"}}, {{"abc. 5", "abc .5"}}},
        SearchCase{"WordWithEnyeAndApostrophe",
                   "Ñu's. 5",
                   {{"ñu's. 5", "ñu's .5"}},
                   {{"ñu's. 5", "ñu's .5"}}},
        SearchCase{"WordWithDigitJoins", "a1. 5", {{"a1. 5", "a1.5"}}, {{"a1. 5", "a1.5"}}},
        SearchCase{"CommaPassWins",
                   "1, 2. 3",
                   {{"2. 3", "2.3"}, {"1, 2. 3", "1,2. 3"}},
                   {{"1, 2. 3", "1,2. 3"}}},
        SearchCase{"CommaAfterWordAddsNothing", "at, 5", {}, {}},
        SearchCase{"NonAsciiAfterAddsNothing", "3. é", {}, {}},
        SearchCase{
            "WordTrimmedOfUnicodeWhiteSpace", "\u00a03. 5", {{"3. 5", "3.5"}}, {{"3. 5", "3.5"}}},
        SearchCase{"SpacingRuleWinsOverTree",
                   "3. 5 tnx",
                   {kTnx, {" tnx", " thanks"}, {"3. 5 tnx", "3.5 tnx"}},
                   {{"3. 5 tnx", "3.5 tnx"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both root members start with 'a', so two children share that character; the walk enters only the
// first, and "b" under the second is never reached for "ba".
TEST(SearchWalk, EntersOnlyTheFirstChildOfACharacter) {
  ReverseTree tree;
  load_reverse_tree(tree, Json::parse(R"({"longest_input_io": 2, "root": {
      "a": {"o>": "first"}, "a2": {"b": {"o>": "never"}}}})"));
  SearchResult result = search_reverse_tree(tree, "ba");
  EXPECT_EQ(result.orginal_pairs, (Hits{{"a", "first"}}));
}

TEST(SearchWalk, EmptyTreeFindsNothing) {
  SearchResult result = search_reverse_tree(ReverseTree{}, "ok tnx");
  EXPECT_TRUE(result.orginal_pairs.empty());
  EXPECT_TRUE(result.searchHits.empty());
  // A default tree adds nothing, so max_range is the text's length alone, 6.
  EXPECT_EQ(result.max_range, 6u);
}

TEST(SpacingRule, ReachesBackTwiceTheLongestShorthand) {
  // Text "ab 3. 5": the period is at 4, the text 7 long.
  for (auto [longest, hits] :
       {std::pair{2, 1u}, std::pair{1, 0u}, std::pair{-1, 0u}, std::pair{2147483647, 1u}}) {
    // The text is 7 long with the period at 4. Twice a longest of 2 reaches back 4 characters, far
    // enough for the period, and twice 1 does not. -1 finds nothing, and the largest int still
    // finds the hit.
    EXPECT_EQ(search_reverse_tree(tree_of({}, longest), "ab 3. 5").orginal_pairs.size(), hits)
        << longest;
  }
}

TEST(SearchResult, MaxRangeDoesNotWrapForANegativeCount) {
  // -1 is held as the largest unsigned count, so the sum stops at SIZE_MAX instead of wrapping to
  // a small number.
  EXPECT_EQ(search_reverse_tree(tree_of({}, -1), "abc").max_range, SIZE_MAX);
}

TEST(DebugText, EscapesAndJoins) {
  EXPECT_EQ(format_io_holders({}), "[]");
  EXPECT_EQ(format_io_holders({{"a\"b", "c\\d\te\n"}, {"x", "\x01"}}),
            R"([ioHolder { input: "a\"b", output: "c\\d\te\n" }, )"
            R"(ioHolder { input: "x", output: "\u{1}" }])");
}

TEST(DebugText, EscapesTheC1ControlsButNotTheirNeighbours) {
  // U+0080 and U+009F are controls; U+00A0 and U+007E are not.
  EXPECT_EQ(format_io_holder({"a\xC2\x80" "b\xC2\x9F", "\xC2\xA0~\x7F"}),
            "ioHolder { input: \"a\\u{80}b\\u{9f}\", output: \"\xC2\xA0~\\u{7f}\" }");
}

}  // namespace
}  // namespace brevalink
