// Lines of ordinary words and shorthands, short and long replacements among them, for the
// tests and benchmarks that type them fast into a raw target and compare what arrives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brevalink::testing {

struct TypingLine {
  std::string typed;     // what the keys type
  std::string expected;  // what the target must show, every shorthand replaced
};

// Loads the shorthands of these lines into the process's reverse tree.
void load_typing_lines_tree();

// The same lines for the same seed. Every line starts and ends with an ordinary word.
std::vector<TypingLine> typing_lines(std::size_t count, std::uint32_t seed = 13);

}  // namespace brevalink::testing
