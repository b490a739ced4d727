// load_data_map of files at or past what a data map may hold: a 2 GiB run of blanks before
// the map in a file of about 2 MB; 64 MiB of small entries (the most text a map may unpack
// to, in a costly shape: past the value limit); the most small entries a map may hold; one
// output of 60 MiB. Time per load and the peak resident memory of the first load.
#include "assets/store/data-map.hpp"
#include "datamap-writer.hpp"
#include "lib/BrevaLinkEncryptionEngine.V4.hpp"
#include "proc-status.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* bench_key = "jyPWJ5X4SoX+D/EKoO353HXgyO3P/8v4io+5o/3Nr7Tj";

using brevalink::bench::status_kib;

// gzip of the text that `next` hands out piece by piece, without ever holding it whole.
std::string gzip_stream(const std::function<bool(std::string&)>& next) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out;
  std::string piece;
  std::string buffer(1 << 16, '\0');
  bool more = true;
  while (more) {
    piece.clear();
    more = next(piece);
    stream.next_in = reinterpret_cast<Bytef*>(piece.data());
    stream.avail_in = static_cast<uInt>(piece.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, more ? Z_NO_FLUSH : Z_FINISH);
      out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

std::string blanks_then_empty_map() {
  std::size_t left = std::size_t{2} << 30;
  return gzip_stream([&](std::string& piece) {
    if (left == 0) {
      piece = R"({"root":{}})";
      return false;
    }
    piece.assign(std::min<std::size_t>(left, 1 << 20), ' ');
    left -= piece.size();
    return true;
  });
}

// Distinct five-letter names, each a node of its own, up to just under the text limit or
// up to the given count of entries.
std::string small_entries(std::size_t count) {
  constexpr std::size_t names = 26 * 26 * 26 * 26 * 26;
  std::size_t written = 0;
  std::size_t n = 0;
  return gzip_stream([&](std::string& piece) {
    if (n == 0) piece = R"({"longest_input_io":5,"root":{)";
    bool last = false;
    while (piece.size() < (1 << 16) && !last) {
      std::string name(5, 'a');
      for (std::size_t i = 0, v = n; i < 5; ++i, v /= 26) name[i] = static_cast<char>('a' + v % 26);
      piece += (n == 0 ? "\"" : ",\"") + name + "\":0";
      ++n;
      last = n == names || n == count || written + piece.size() > brevalink::datamap_text_limit - 64;
    }
    written += piece.size();
    if (last) piece += "}}";
    return !last;
  });
}

std::string many_small_entries() { return small_entries(SIZE_MAX); }

// The most entries a map may hold: the document, its two members and the entries.
std::string small_entries_at_the_value_limit() { return small_entries(brevalink::datamap_value_limit - 3); }

// One chain of nested nodes as deep as the value limit lets it be: the document, its two
// members and the nodes.
std::string deep_chain_at_the_value_limit() {
  constexpr std::size_t opened = brevalink::datamap_value_limit - 4;  // and one {} inside them
  std::size_t left = opened;
  bool closing = false;
  return gzip_stream([&](std::string& piece) {
    if (!closing && left == opened) piece = R"({"longest_input_io":1,"root":)";
    const char* part = closing ? "}" : R"({"a":)";
    while (piece.size() < (1 << 16) && left > 0) {
      piece += part;
      --left;
    }
    if (left == 0 && !closing) {
      piece += "{}";
      closing = true;
      left = opened;
      return true;
    }
    if (left == 0 && closing) {
      piece += "}";
      return false;
    }
    return true;
  });
}

// One output of 60 MiB.
std::string one_large_value() {
  std::size_t left = std::size_t{60} << 20;
  bool started = false;
  return gzip_stream([&](std::string& piece) {
    if (!started) {
      started = true;
      piece = R"({"longest_input_io":1,"root":{"x":{"o>":")";
      return true;
    }
    if (left == 0) {
      piece = R"("}}})";
      return false;
    }
    piece.assign(std::min<std::size_t>(left, 1 << 20), 'a');
    left -= piece.size();
    return true;
  });
}

void load(benchmark::State& state, const std::function<std::string()>& make_gzip) {
  const fs::path folder = fs::temp_directory_path() / "brevalink-datamap-limit-bench";
  fs::remove_all(folder);
  fs::create_directories(folder / "map-data");
  fs::current_path(folder);
  setenv("BREVALINK_DATAMAP_KEY", bench_key, 1);
  {
    auto bytes = brevalink::seal_datamap(*brevalink::datamap_key(), make_gzip());
    if (!bytes || !brevalink::write_file("map-data/bench.map", *bytes)) {
      state.SkipWithError("cannot write the data map");
      return;
    }
  }
  malloc_trim(0);
  const long before_kib = status_kib("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
  auto first = brevalink::load_data_map();
  state.counters["loads"] = first ? 1 : 0;
  state.counters["file_bytes"] = static_cast<double>(fs::file_size("map-data/bench.map"));
  state.counters["rss_before_MiB"] = before_kib / 1024.0;
  state.counters["peak_rss_first_load_MiB"] = status_kib("VmHWM") / 1024.0;
  if (!first) state.SetLabel(first.error());

  for (auto _ : state) {
    auto loaded = brevalink::load_data_map();
    benchmark::DoNotOptimize(loaded);
  }
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(folder);
}

void BM_LoadBlanksPastTheLimit(benchmark::State& state) { load(state, &blanks_then_empty_map); }
void BM_LoadManySmallEntriesAtTheLimit(benchmark::State& state) { load(state, &many_small_entries); }
void BM_LoadSmallEntriesAtTheValueLimit(benchmark::State& state) { load(state, &small_entries_at_the_value_limit); }
void BM_LoadOneLargeValue(benchmark::State& state) { load(state, &one_large_value); }
void BM_LoadDeepChainAtTheValueLimit(benchmark::State& state) { load(state, &deep_chain_at_the_value_limit); }

BENCHMARK(BM_LoadBlanksPastTheLimit)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadManySmallEntriesAtTheLimit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadSmallEntriesAtTheValueLimit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadOneLargeValue)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadDeepChainAtTheValueLimit)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
