// Writes data-map files: a readable shorthand table becomes the reverse tree's JSON, gzip
// and AES-256-GCM in the layout that the loader reads. The tests make their files with it.
#pragma once

#include "lib/BrevaLinkEncryptionEngine.V4.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevalink {

// Shorthand and full text, in the table's order.
using ShorthandTable = std::vector<std::pair<std::string, std::string>>;

// The table's JSON: one object of shorthand to full text and nothing else.
std::expected<ShorthandTable, std::string> parse_shorthand_table(std::string_view json_text);

// The reverse tree, each shorthand as a word: a blank node in front of its first character,
// so it matches at the start of the text, after an opening bracket or after a blank, and
// a leading blank on its output. A shorthand must be lower-case printable ASCII without
// blanks (typed text is matched in lower case) and no prefix of another, which could then
// never be typed.
std::expected<nlohmann::ordered_json, std::string> build_datamap_json(const ShorthandTable& table);

// The reverse tree of paths taken literally, for tests of the tree itself.
nlohmann::ordered_json literal_datamap_json(const ShorthandTable& paths);

std::expected<std::string, std::string> gzip_compress(std::string_view data);

// A whole file around the plaintext, under a fresh random nonce.
std::expected<std::string, std::string> seal_datamap(const DatamapKey& key, std::string_view plaintext);

// seal_datamap of the gzip of the JSON.
std::expected<std::string, std::string> datamap_file_bytes(const DatamapKey& key, const nlohmann::ordered_json& data_map);

std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes);

}  // namespace brevalink
