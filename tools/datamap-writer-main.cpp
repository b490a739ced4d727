// brevalink-datamap-writer: encrypts a readable shorthand table into a data-map file.
#include "assets/store/configuration.hpp"
#include "datamap-writer.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <fstream>
#include <iterator>

namespace {

// The whole file is read in binary mode so the bytes reach the parser unchanged; failing to open
// is the only error reported.
std::expected<std::string, std::string> read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(fmt::format("cannot read {}", path));
  return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The steps run in order and stop at the first error: key, table text, parsed table, data-map
// JSON, sealed bytes, and then the write.
std::expected<void, std::string> run(const std::string& table_path, std::string key_text,
                                     const std::string& settings_path, const std::string& output) {
  using namespace brevalink;
  // When a settings file is given, its datamap_key replaces key_text.
  if (!settings_path.empty()) {
    // Only the file: the shipped map must not depend on the builder's environment.
    auto text = read_text(settings_path);
    if (!text) return std::unexpected(text.error());
    auto settings = parse_configuration(*text, settings_path);
    if (!settings) return std::unexpected(settings.error());
    key_text = settings->datamap_key;
  }
  auto key = build_datamap_key(key_text);
  if (!key) return std::unexpected(key.error());
  auto table_text = read_text(table_path);
  if (!table_text) return std::unexpected(table_text.error());
  auto table = parse_shorthand_table(*table_text);
  // Table errors are prefixed with the table path so the message names the file that failed.
  if (!table) return std::unexpected(fmt::format("{}: {}", table_path, table.error()));
  auto data_map = build_datamap_json(*table);
  if (!data_map) return std::unexpected(fmt::format("{}: {}", table_path, data_map.error()));
  auto bytes = datamap_file_bytes(*key, *data_map);
  if (!bytes) return std::unexpected(bytes.error());
  return write_file(output, *bytes);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Encrypts a shorthand table (a JSON object of shorthand to full text) into a data-map file."};
  std::string table_path, key_text, settings_path, output;
  app.add_option("--table", table_path, "the shorthand table")->required()->check(CLI::ExistingFile);
  auto* key_option = app.add_option("--key", key_text, "the data-map key as 44 characters of Base64");
  // excludes makes CLI11 reject --key together with --settings. Neither option is required, so the
  // check below demands one of them.
  app.add_option("--settings", settings_path, "a settings file whose datamap_key is used")
      ->check(CLI::ExistingFile)
      ->excludes(key_option);
  app.add_option("--output", output, "the data-map file to write")->required();
  CLI11_PARSE(app, argc, argv);
  // Exit 2 means a usage error, 1 a failure inside run, and 0 success.
  if (key_text.empty() && settings_path.empty()) {
    fmt::print(stderr, "Error: give --key or --settings\n");
    return 2;
  }
  auto result = run(table_path, key_text, settings_path, output);
  if (!result) {
    fmt::print(stderr, "Error: {}\n", result.error());
    return 1;
  }
  return 0;
}
