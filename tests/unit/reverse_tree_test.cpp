/*
 * Tests check how load_reverse_tree and build_tree_node turn a JSON data map into TreeNode
 * children. Each node is keyed by the first byte of a member name and may take an output from its
 * "o>" member. They also check which values become nodes and how longest_input_io is read. Loading
 * must replace an earlier tree and cope with nesting far deeper than recursion allows. The local
 * renderer turns the nodes into text so that whole shapes compare as strings.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lib/ReverseTree.V13.hpp"

namespace brevalink {
namespace {

using Json = nlohmann::ordered_json;

// Renders nodes as char="output"(children...), bytes outside printable ASCII as \xHH.
std::string render(const std::vector<TreeNode>& nodes) {
  std::string text;
  for (const TreeNode& node : nodes) {
    if (!text.empty()) text += ' ';
    // The character is compared as a number, so a byte such as 0xC3 prints as \xC3.
    if (node.character >= 0x20 && node.character < 0x7F) {
      text += static_cast<char>(node.character);
    } else {
      text += fmt::format("\\x{:02X}", node.character);
    }
    // Any present output renders as ="...", even an empty one, so an empty output differs from
    // none.
    if (node.output) text += "=\"" + *node.output + "\"";
    if (!node.children.empty()) text += "(" + render(node.children) + ")";
  }
  return text;
}

ReverseTree load(const std::string& json_text) {
  ReverseTree tree;
  load_reverse_tree(tree, Json::parse(json_text));
  return tree;
}

struct ShapeCase {
  const char* name;
  const char* root;  // the value of "root"
  const char* expected;
};

class TreeShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(TreeShape, FollowsTheMembers) {
  const ShapeCase& c = GetParam();
  // Each case supplies only the root; longest_input_io is fixed at 3.
  ReverseTree tree = load(std::string(R"({"longest_input_io": 3, "root": )") + c.root + "}");
  EXPECT_EQ(render(tree.children), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    DataMaps, TreeShape,
    ::testing::Values(
        ShapeCase{"ShorthandSpelledBackwards", R"({"x": {"n": {"t": {"o>": "thanks"}}}})",
                  R"(x(n(t="thanks")))"},
        ShapeCase{"EmptyOutputIsPresent", R"({"a": {"o>": ""}})", R"(a="")"},
        ShapeCase{"NonStringOutputsAsCompactJson",
                  R"({"a": {"o>": 5}, "b": {"o>": true}, "c": {"o>": null},
                      "d": {"o>": [1, {"k": "v\"", "n": null}, 2.5]}})",
                  R"(a="5" b="true" c d="[1,{"k":"v\"","n":null},2.5]")"},
        ShapeCase{"NullSkippedInsideKeptAtTop", R"({"q": null, "a": {"q": null, "r": {}}})",
                  "q a(r)"},
        ShapeCase{"SameCharacterTwiceKeepsOrder",
                  R"({"ab": {"o>": "first"}, "ac": {"o>": "second"}})", R"(a="first" a="second")"},
        ShapeCase{"NonAsciiNameGivesItsFirstByte", R"({"é": {"o>": "e"}})", R"(\xC3="e")"},
        ShapeCase{"EmptyNameSkippedEverywhere", R"({"": {"o>": "x"}, "a": {"": {"o>": "y"}}})",
                  "a"},
        ShapeCase{"ValuesOfOtherTypesAreBareNodes",
                  R"({"a": {"s": "abc", "n": 7, "t": true, "l": [{"o>": "no"}]}, "b": "x"})",
                  "a(s n t l) b"},
        ShapeCase{"OutputMemberIsAnOrdinaryNodeAtTop", R"({"o>": {"o>": "out"}})", R"(o="out")"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LongestCase {
  const char* value;  // JSON text of longest_input_io, or empty for a missing member
  std::uint64_t expected;
};

class LongestInputIo : public ::testing::TestWithParam<LongestCase> {};

TEST_P(LongestInputIo, TakesOnlyWholeSigned32BitNumbers) {
  const LongestCase& c = GetParam();
  // An empty value omits the member entirely.
  std::string member = *c.value ? fmt::format(R"("longest_input_io": {}, )", c.value) : "";
  ReverseTree tree = load("{" + member + R"("root": {}})");
  // Only whole numbers in the signed 32-bit range are taken. A negative one is held as its 64-bit
  // two's complement, so -1 becomes UINT64_MAX. Strings, fractions, 2e1, 20.0, 3000000000,
  // -2147483649, null and a missing member all give 0.
  EXPECT_EQ(tree.longest_input_io, c.expected) << c.value;
}

INSTANTIATE_TEST_SUITE_P(Values, LongestInputIo,
                         ::testing::Values(LongestCase{"20", 20}, LongestCase{"", 0},
                                           LongestCase{R"("20")", 0}, LongestCase{"20.5", 0},
                                           LongestCase{"2e1", 0}, LongestCase{"20.0", 0},
                                           LongestCase{"3000000000", 0},
                                           LongestCase{"2147483647", 2147483647},
                                           LongestCase{"-1", UINT64_MAX},
                                           LongestCase{"-2147483648", std::uint64_t(-2147483648LL)},
                                           LongestCase{"-2147483649", 0}, LongestCase{"null", 0}));

TEST(LoadReverseTree, NonObjectsGiveAnEmptyTree) {
  // Each text lacks an object root, so loading must clear the 'z' node planted below rather than
  // leave it.
  for (const char* text : {R"([{"root": {"a": {}}}])", R"({"longest_input_io": 4, "root": []})",
                           R"({"longest_input_io": 4})", "5", "null"}) {
    ReverseTree tree;
    tree.children.emplace_back('z', "old");
    load_reverse_tree(tree, Json::parse(text));
    EXPECT_TRUE(tree.children.empty()) << text;
  }
  // An array at the top also gives longest_input_io 0.
  ReverseTree tree = load(R"([{"longest_input_io": 4}])");
  EXPECT_EQ(tree.longest_input_io, 0u);
}

TEST(LoadReverseTree, ReplacesThePreviousContents) {
  ReverseTree tree = load(R"({"longest_input_io": 3, "root": {"a": {"o>": "one"}}})");
  // The second load drops node "a" and its output and takes the new count.
  load_reverse_tree(tree, Json::parse(R"({"longest_input_io": 5, "root": {"b": {}}})"));
  EXPECT_EQ(render(tree.children), "b");
  EXPECT_EQ(tree.longest_input_io, 5u);
}

TEST(BuildTreeNode, AppendsOneNodeWithItsDescendants) {
  std::vector<TreeNode> list;
  list.emplace_back('a', std::nullopt);
  // Members other than "o>" become children in order, and a number value gives a bare node m.
  build_tree_node(list, 'x', Json::parse(R"({"o>": "out", "n": {"t": {"o>": "deep"}}, "m": 1})"));
  // A value that is not an object still appends one bare node.
  build_tree_node(list, 'y', Json::parse(R"("not an object")"));
  EXPECT_EQ(render(list), R"(a x="out"(n(t="deep") m) y)");
}

// Nesting far deeper than any call stack could follow: building, reading the output of a
// deeply nested "o>", searching and releasing must all work without recursion.
TEST(DeepDataMap, BuildsSearchesAndReleasesWithoutRecursion) {
  // The text nests 300000 objects under "a", and the innermost "o>" holds 300000 nested empty
  // arrays.
  constexpr std::size_t kDepth = 300000;
  std::string text = R"({"longest_input_io": 400000, "root": )";
  for (std::size_t i = 0; i < kDepth; ++i) text += R"({"a": )";
  text += R"({"o>": )" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
  text += std::string(kDepth, '}') + "}";
  {
    ReverseTree tree;
    load_reverse_tree(tree, Json::parse(text));
    const TreeNode* node = &tree.children.at(0);
    std::size_t depth = 1;
    while (!node->children.empty()) {
      node = &node->children.front();
      ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    ASSERT_TRUE(node->output.has_value());
    // The output is that nesting as compact JSON: 300000 '[' then 300000 ']', 600000 characters.
    EXPECT_EQ(node->output->size(), 2 * kDepth);

    // 300000 capitals walk the whole chain of 'a' nodes, as case does not stop a match, giving a
    // single hit of the full length.
    SearchResult result = search_reverse_tree(tree, std::string(kDepth, 'A'));
    ASSERT_EQ(result.searchHits.size(), 1u);
    EXPECT_EQ(result.searchHits[0].input.size(), kDepth);
  }
  // Moving a deep tree over a deep tree releases the old one as well.
  ReverseTree tree;
  load_reverse_tree(tree, Json::parse(text));
  // Loading over a deep tree frees the old one, which must not recurse either.
  load_reverse_tree(tree, Json::parse(text));
  EXPECT_EQ(tree.children.size(), 1u);
}

}  // namespace
}  // namespace brevalink
