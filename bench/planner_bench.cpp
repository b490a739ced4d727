// The planner per typed key on a large generated shorthand table, and the table's memory.
//   build/bench/planner_bench
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "assets/io-processor.hpp"

namespace {

using brevalink::Replacement;
using Json = nlohmann::ordered_json;

constexpr std::size_t kShorthands = 100000;
constexpr std::size_t kKeys = 10000;
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";

// Shorthands paired with their outputs, plus exactly kKeys typed characters to feed the planner.
struct Corpus {
  std::vector<std::pair<std::string, std::string>> shorthands;
  std::string stream;  // the typed keys
};

// With blanks, draws from 0 to 26 and maps 26 to a space, so each character is a blank with a
// chance of 1 in 27.
std::string random_text(std::mt19937_64& rng, std::size_t length, bool blanks) {
  std::uniform_int_distribution<int> letter(0, blanks ? 26 : 25);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    int c = letter(rng);
    text.push_back(c == 26 ? ' ' : kLetters[c]);
  }
  return text;
}

Corpus make_corpus() {
  std::mt19937_64 rng(20261216);
  // Shorthands run up to 12 letters, which matches longest_input_io in the data map.
  std::uniform_int_distribution<std::size_t> shorthand_length(1, 12), output_length(1, 80);
  Corpus corpus;
  std::set<std::string> seen;
  while (corpus.shorthands.size() < kShorthands) {
    std::string shorthand = random_text(rng, shorthand_length(rng), false);
    // Only exact duplicates are drawn again; one shorthand may still be the prefix of another, and
    // one-letter shorthands can occur.
    if (!seen.insert(shorthand).second) continue;
    corpus.shorthands.emplace_back(shorthand, random_text(rng, output_length(rng), true));
  }
  // Words, every third one a shorthand, now and then the end of a sentence.
  std::uniform_int_distribution<std::size_t> word_length(2, 8), pick(0, kShorthands - 1),
      kind(0, 11);
  // kind runs from 0 to 11: values 0 to 3 (a third) give a shorthand and the rest give a random
  // word. Only 11 (1 in 12) is followed by ". " rather than " ".
  while (corpus.stream.size() < kKeys) {
    std::size_t k = kind(rng);
    corpus.stream +=
        k < 4 ? corpus.shorthands[pick(rng)].first : random_text(rng, word_length(rng), false);
    corpus.stream += k == 11 ? ". " : " ";
  }
  // Cuts the last word so the stream is exactly 10,000 keys.
  corpus.stream.resize(kKeys);
  return corpus;
}

// Spells each shorthand backwards as a chain of one-letter keys and stores the output under "o>"
// at the end of the chain. For example, "ab" becomes root["b"]["a"]["o>"], and shorthands with a
// shared ending share nodes.
Json make_data_map(const Corpus& corpus) {
  Json root = Json::object();
  for (const auto& [shorthand, output] : corpus.shorthands) {
    Json* node = &root;
    for (auto c = shorthand.rbegin(); c != shorthand.rend(); ++c)
      node = &(*node)[std::string(1, *c)];
    (*node)["o>"] = output;
  }
  return Json{{"longest_input_io", 12}, {"root", std::move(root)}};
}

// The second field of statm counts resident pages; multiplying by the page size gives bytes.
long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// One key as the typing path handles it: append, plan, carry the replacement out.
void type_key(std::string& buffer, char key) {
  buffer.push_back(key);
  std::optional<Replacement> r = brevalink::process_io(buffer);
  if (!r) return;
  // clear_amount counts characters. Each pop also removes trailing UTF-8 continuation bytes
  // (10xxxxxx), so a multi-byte character goes at once, and the loop stops early on an empty
  // buffer.
  for (std::size_t i = 0; i < r->clear_amount && !buffer.empty(); ++i) {
    do buffer.pop_back();
    while (!buffer.empty() && (static_cast<unsigned char>(buffer.back()) & 0xC0) == 0x80);
  }
  buffer += r->new_text;
  // Keeps the buffer bounded: at 500 bytes the oldest 301 are dropped, leaving 199.
  if (buffer.size() >= 500) buffer.erase(0, 301);
}

const Corpus& corpus() {
  // The static is built once and shared by main, the benchmark and the per-key timing.
  static const Corpus corpus = make_corpus();
  return corpus;
}

void BM_ProcessIoPerKey(benchmark::State& state) {
  const std::string& stream = corpus().stream;
  std::string buffer;
  std::size_t next = 0;
  std::size_t replacements = 0;
  for (auto _ : state) {
    std::size_t before = buffer.size();
    type_key(buffer, stream[next]);
    // A key counts as replaced whenever the buffer did not grow by exactly one byte.
    replacements += buffer.size() != before + 1;
    if (++next == stream.size()) next = 0;
  }
  // kAvgIterations divides the total by the iteration count, giving replacements per key.
  state.counters["replaced_per_key"] =
      benchmark::Counter(static_cast<double>(replacements), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ProcessIoPerKey);

// Each key timed on its own, for the median and the tail.
void print_per_key_distribution() {
  using Clock = std::chrono::steady_clock;
  const std::string& stream = corpus().stream;
  std::vector<double> nanoseconds;
  nanoseconds.reserve(stream.size() * 20);
  for (int pass = 0; pass < 20; ++pass) {
    // Each pass starts with an empty buffer, so all 20 passes see the same sequence of plans.
    std::string buffer;
    for (char key : stream) {
      auto start = Clock::now();
      type_key(buffer, key);
      nanoseconds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
  }
  std::sort(nanoseconds.begin(), nanoseconds.end());
  // Picks the value at index q·(n−1), rounded down. For the 200,000 samples, the median is at
  // index 99,999.
  auto at = [&](double q) {
    return nanoseconds[static_cast<std::size_t>(q * (nanoseconds.size() - 1))];
  };
  fmt::print(
      "process_io per key over {} keys x 20 passes: median {:.0f} ns, p90 {:.0f} ns, p99 {:.0f} "
      "ns\n",
      stream.size(), at(0.5), at(0.9), at(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const Corpus& generated = corpus();
  Json data_map = make_data_map(generated);
  // The JSON is already built, so the difference covers only the tree that load_reverse_tree
  // fills.
  long before = resident_bytes();
  brevalink::load_reverse_tree(brevalink::reverse_tree, data_map);
  long after = resident_bytes();
  fmt::print(
      "tree of {} shorthands: {:.1f} MiB resident above the baseline ({:.1f} -> {:.1f} MiB)\n",
      generated.shorthands.size(), (after - before) / 1048576.0, before / 1048576.0,
      after / 1048576.0);
  // Releases the JSON before the timings, and the flush makes the memory line print ahead of the
  // library's output.
  data_map = Json();
  std::fflush(stdout);

  print_per_key_distribution();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
