/*
 * Provides fixed typing data for tests that share one shorthand table. load_typing_lines_tree
 * turns that table into a JSON reverse tree and loads it into the process. typing_lines builds
 * seeded random lines from the same table plus a word list, each paired with the text it should
 * become once every shorthand is replaced.
 */
#include "support/typing_lines.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <random>

#include "lib/ReverseTree.V13.hpp"

namespace brevalink::testing {

namespace {

struct Shorthand {
  const char* input;
  const char* output;
};

// A leading blank makes each one fire only at the start of a word.
constexpr std::array<Shorthand, 8> kShorthands{{
    {" tnx", " thanks"},
    {" pls", " please"},
    {" btw", " by the way"},
    {" mtg", " meeting"},
    {" addr", " 12 Main Street"},
    {" asap", " as soon as possible"},
    {" lng", " the quarterly report is attached, with the figures we talked about on Monday"},
    {" sig", " Kind regards from all of us at Example Widgets, 12 Main Street, Springfield"},
}};

constexpr std::array<const char*, 16> kWords{{"we", "can", "send", "you", "it", "today", "report", "for", "and",
                                              "okay", "see", "the", "new", "plan", "later", "ask"}};

}  // namespace

void load_typing_lines_tree() {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  std::size_t longest = 0;
  for (const Shorthand& shorthand : kShorthands) {
    const std::string input = shorthand.input;
    longest = std::max(longest, input.size());
    nlohmann::ordered_json* node = &root;
    // The tree is keyed by the input's characters from last to first. For example, " tnx" makes
    // the path root["x"]["n"]["t"][" "], and that node's "o>" holds " thanks".
    for (auto c = input.rbegin(); c != input.rend(); ++c) node = &(*node)[std::string(1, *c)];
    (*node)["o>"] = shorthand.output;
  }
  // longest is the length of the longest input: " addr" and " asap" have 5 characters, the rest 4,
  // so it is 5.
  load_reverse_tree(reverse_tree, nlohmann::ordered_json{{"longest_input_io", longest}, {"root", root}});
}

std::vector<TypingLine> typing_lines(std::size_t count, std::uint32_t seed) {
  // mt19937 is deterministic for a seed, but uniform_int_distribution may map its numbers
  // differently in another standard library, so equal lines are sure only within one library.
  std::mt19937 random(seed);
  // pick(size) gives an index from 0 to size - 1; size must not be zero.
  auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
  std::vector<TypingLine> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    TypingLine line;
    line.typed = line.expected = kWords[pick(kWords.size())];
    // Between 3 and 6 middle tokens, since pick(4) gives 0 to 3.
    const std::size_t middle = 3 + pick(4);
    bool last_was_shorthand = false;
    for (std::size_t token = 0; token < middle; ++token) {
      // Mostly shorthands, often one right after another: the hardest case.
      if (pick(3) != 0 || !last_was_shorthand) {
        const Shorthand& shorthand = kShorthands[pick(kShorthands.size())];
        line.typed += shorthand.input;
        line.expected += shorthand.output;
        last_was_shorthand = true;
      } else {
        const std::string word = std::string(" ") + kWords[pick(kWords.size())];
        line.typed += word;
        line.expected += word;
        last_was_shorthand = false;
      }
    }
    // The closing word's leading blank follows the last shorthand, so the line ends in a plain
    // word.
    const std::string last = std::string(" ") + kWords[pick(kWords.size())];
    line.typed += last;
    line.expected += last;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace brevalink::testing
