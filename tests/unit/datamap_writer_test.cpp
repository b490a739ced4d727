/*
 * Checks the shorthand-table pipeline end to end, from JSON text to written tree to search.
 * parse_shorthand_table must return the pairs in their given order or one exact error string.
 * build_datamap_json turns a table into the tree document, or refuses shorthands that could not be
 * typed. The last test loads the written document with load_reverse_tree and searches it with
 * search_reverse_tree, so the writer is checked against the reader.
 */
#include "datamap-writer.hpp"

#include "lib/ReverseTree.V13.hpp"

#include <gtest/gtest.h>

namespace brevalink {
namespace {

TEST(ShorthandTable, ReadsAnObjectOfTextsInOrder) {
  // An empty full text is accepted, since only the value's type is checked, and the table keeps
  // the source order of the pairs.
  auto table = parse_shorthand_table(R"({"tnx": "thanks", "b0t": "by the way", "e": ""})");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(*table, (ShorthandTable{{"tnx", "thanks"}, {"b0t", "by the way"}, {"e", ""}}));
}

TEST(ShorthandTable, AnythingElseIsRefused) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"tnx": "thanks",})", "the table is not valid JSON"},
      {R"(["tnx", "thanks"])", "the table must be one JSON object"},
      {R"({"tnx": "thanks", "pls": "please", "tnx": "thank you"})", "shorthand \"tnx\" is given twice"},
      {R"({"tnx": {"o>": "thanks"}})", "the full text of \"tnx\" must be a string"},
      {R"({"n": 5})", "the full text of \"n\" must be a string"},
  };
  // Every case must fail with its exact message, so rewording a message in the parser breaks these
  // cases.
  for (const auto& c : cases) {
    auto table = parse_shorthand_table(c.json);
    ASSERT_FALSE(table) << c.json;
    EXPECT_EQ(table.error(), c.error);
  }
}

TEST(DatamapJson, EachShorthandIsAWordSpelledBackwards) {
  auto data_map = build_datamap_json({{"tnx", "thanks"}, {"tx", "tax"}});
  ASSERT_TRUE(data_map) << data_map.error();
  // The tree is keyed by each shorthand's characters in reverse, ending at a blank node whose "o>"
  // output starts with a blank. longest_input_io is 4 because the longest shorthand, "tnx", has 3
  // characters, plus 1 for that blank.
  EXPECT_EQ(data_map->dump(),
            R"({"longest_input_io":4,"root":{"x":{"n":{"t":{" ":{"o>":" thanks"}}},)"
            R"("t":{" ":{"o>":" tax"}}}}})");
}

TEST(DatamapJson, ShorthandsThatCouldNeverBeTypedAreRefused) {
  const struct {
    ShorthandTable table;
    const char* error;
  } cases[] = {
      {{{"", "x"}}, "a shorthand is empty"},
      {{{"Tnx", "thanks"}}, "shorthand \"Tnx\" must be lower-case printable ASCII without blanks"},
      {{{"t x", "thanks"}}, "shorthand \"t x\" must be lower-case printable ASCII without blanks"},
      {{{"t\tx", "thanks"}}, "shorthand \"t\tx\" must be lower-case printable ASCII without blanks"},
      {{{"caf\xC3\xA9", "coffee"}}, "shorthand \"caf\xC3\xA9\" must be lower-case printable ASCII without blanks"},
      {{{"bc", "because"}, {"abt", "about"}, {"bcz", "because"}},
       "shorthand \"bc\" is a prefix of \"bcz\", which could then never be typed"},
  };
  // A shorthand is refused if it is empty, if any character is upper case, a blank, a tab or
  // non-ASCII, or if it is a prefix of another shorthand. The prefix message names the shorter
  // shorthand first, even when an unrelated entry sits between the two.
  for (const auto& c : cases) {
    auto data_map = build_datamap_json(c.table);
    ASSERT_FALSE(data_map) << c.error;
    EXPECT_EQ(data_map.error(), c.error);
  }
}

// The writer's tree is the one the search reads: a shorthand expands at the start of the
// text, after a blank or a bracket, and not inside a word.
TEST(DatamapJson, SearchFindsWrittenShorthandsOnlyAsWords) {
  // longest_input_io again comes out as 4: three characters plus the blank that must come before a
  // shorthand.
  auto data_map = build_datamap_json({{"tnx", "thanks"}, {"t0d", "today"}});
  ASSERT_TRUE(data_map) << data_map.error();
  ReverseTree tree;
  load_reverse_tree(tree, *data_map);
  EXPECT_EQ(tree.longest_input_io, 4u);
  const struct {
    const char* text;
    std::vector<ioHolder> hits;
  } cases[] = {
      {"ok tnx", {{" tnx", " thanks"}}},
      {"tnx", {{"tnx", "thanks"}}},
      {"(t0d", {{"t0d", "today"}}},
      {"atnx", {}},
  };
  // A hit after a blank includes that blank on both sides, as in " tnx" to " thanks". At the start
  // of the text, or after "(", the hit has no blank and the bracket is not part of it. "atnx"
  // gives no hit because tnx is inside a word there.
  for (const auto& c : cases) {
    EXPECT_EQ(search_reverse_tree(tree, c.text).searchHits, c.hits) << c.text;
  }
}

}  // namespace
}  // namespace brevalink
