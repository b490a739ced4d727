// load_data_map of a generated data map of 100,000 shorthands: time per load, the file's
// size and the peak resident memory of the first load (the start-up case, empty tree).
#include "assets/store/data-map.hpp"
#include "datamap-writer.hpp"
#include "lib/BrevaLinkEncryptionEngine.V4.hpp"
#include "proc-status.hpp"
#include "lib/ReverseTree.V13.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t shorthand_count = 100'000;
constexpr const char* bench_key = "jyPWJ5X4SoX+D/EKoO353HXgyO3P/8v4io+5o/3Nr7Tj";

// Builds the same table on every run, since the generator has a fixed seed: each shorthand is 3 to
// 8 characters drawn from letters and digits, and each full text is 1 to 6 words of 2 to 9
// lowercase letters.
brevalink::ShorthandTable generate_table() {
  std::mt19937 random(20261216);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  auto pick = [&](std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  };
  // No shorthand may be the prefix of another, so a candidate that is one, or has one, is
  // dropped.
  std::set<std::string> shorthands;
  // A rejected candidate is simply drawn again, so the loop runs until exactly shorthand_count
  // shorthands are kept.
  while (shorthands.size() < shorthand_count) {
    std::string shorthand;
    for (std::size_t n = pick(3, 8); n > 0; --n) shorthand.push_back(letters[pick(0, letters.size() - 1)]);
    // Every stored string that starts with the candidate sorts at or just after it, so only the
    // first element not less than it needs testing. This also drops exact duplicates: with
    // {"abc","abd"}, candidate "ab" finds "abc" and is skipped.
    auto next = shorthands.lower_bound(shorthand);
    if (next != shorthands.end() && next->starts_with(shorthand)) continue;
    bool has_prefix = false;
    // Tests each proper prefix: "abcd" looks up "a", "ab" and "abc".
    for (std::size_t n = 1; n < shorthand.size() && !has_prefix; ++n) has_prefix = shorthands.contains(shorthand.substr(0, n));
    if (!has_prefix) shorthands.insert(shorthand);
  }
  std::vector<std::string> kept(shorthands.begin(), shorthands.end());
  // The set hands shorthands out sorted. Shuffling with the same generator gives the table a
  // random order that is still the same on every run.
  std::shuffle(kept.begin(), kept.end(), random);
  brevalink::ShorthandTable table;
  for (const std::string& s : kept) {
    std::string full_text;
    for (std::size_t words = pick(1, 6); words > 0; --words) {
      if (!full_text.empty()) full_text.push_back(' ');
      // The range 0 to 25 covers the letters alone, so full texts hold no digits.
      for (std::size_t n = pick(2, 9); n > 0; --n) full_text.push_back(letters[pick(0, 25)]);
    }
    table.emplace_back(s, full_text);
  }
  return table;
}

using brevalink::bench::status_kib;

void BM_LoadDataMap(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / "brevalink-datamap-bench";
  fs::remove_all(folder);
  fs::create_directories(folder / "map-data");
  // The writer and load_data_map are both given the relative path "map-data/bench.map", so the
  // working directory decides where the file lands.
  fs::current_path(folder);
  setenv("BREVALINK_DATAMAP_KEY", bench_key, 1);
  {
    const auto table = generate_table();
    auto bytes = brevalink::datamap_file_bytes(*brevalink::datamap_key(),
                                               brevalink::build_datamap_json(table).value());
    if (!bytes || !brevalink::write_file("map-data/bench.map", *bytes)) {
      state.SkipWithError("cannot write the data map");
      return;
    }
    state.counters["shorthands"] = static_cast<double>(table.size());
  }
  malloc_trim(0);
  const long before_kib = status_kib("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
  // The first load runs outside the timed loop, so VmHWM reflects it alone; a failed load skips
  // the benchmark with the loader's error text.
  if (auto loaded = brevalink::load_data_map(); !loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size("map-data/bench.map"));
  state.counters["rss_before_MiB"] = before_kib / 1024.0;
  state.counters["peak_rss_first_load_MiB"] = status_kib("VmHWM") / 1024.0;

  // Later loads run against the same file, and DoNotOptimize keeps each result from being
  // discarded.
  for (auto _ : state) {
    auto loaded = brevalink::load_data_map();
    benchmark::DoNotOptimize(loaded);
  }
  // Leaves the folder before removing it, so the process does not sit in a deleted directory.
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(folder);
}
// Keeps loading for at least three seconds before reporting the time per load.
BENCHMARK(BM_LoadDataMap)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
