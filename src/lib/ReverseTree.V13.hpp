// The shorthand table as a tree of characters read from the end of the typed text towards
// its start, and the search that finds what should replace that end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brevalink {

// One node; the path from the top down to it spells a shorthand backwards.
struct TreeNode {
  std::uint8_t character = 0;
  std::optional<std::string> output;
  // In the order of the JSON members; several may share a character, the first one wins.
  std::vector<TreeNode> children;

  TreeNode() = default;
  TreeNode(std::uint8_t character, std::optional<std::string> output)
      : character(character), output(std::move(output)) {}
  TreeNode(TreeNode&&) noexcept = default;
  TreeNode& operator=(TreeNode&&) noexcept = default;
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;
  // Releases the descendants without recursion, so a data map of any depth can be dropped.
  ~TreeNode();
};

struct ReverseTree {
  std::vector<TreeNode> children;
  std::uint64_t longest_input_io = 0;
};

// The tree of the process. Never destroyed, so workers still running at exit keep a valid
// tree.
inline ReverseTree& reverse_tree = *new ReverseTree();

// Builds one node and all its descendants from a node's JSON value and appends it to the
// list. Never fails and never recurses, whatever the value's shape and depth.
void build_tree_node(std::vector<TreeNode>& list, std::uint8_t character,
                     const nlohmann::ordered_json& value);

// Replaces the tree's contents with the parsed data map.
void load_reverse_tree(ReverseTree& tree, const nlohmann::ordered_json& data_map);

// One hit: the typed text it replaces and what replaces it.
struct ioHolder {
  std::string input;
  std::string output;

  bool operator==(const ioHolder&) const = default;
};

struct SearchResult {
  std::string input_io;
  // At most one hit, its output following the typed case.
  std::vector<ioHolder> searchHits;
  std::size_t max_range = 0;
  // Every hit in the order found, as found.
  std::vector<ioHolder> orginal_pairs;
};

// Pure: reads the tree and the text, keeps nothing between calls.
SearchResult search_reverse_tree(const ReverseTree& tree, std::string text);

// The debug text forms: ioHolder { input: "..", output: ".." } and [a, b].
std::string format_io_holder(const ioHolder& hit);
std::string format_io_holders(const std::vector<ioHolder>& hits);

}  // namespace brevalink
