/*
 * Turns a JSON table of shorthand to full text into an encrypted data-map file.
 * parse_shorthand_table reads the object and keeps its pairs in file order. build_datamap_json
 * checks each shorthand and stores the pairs as a tree walked from the last character back.
 * datamap_file_bytes serialises, gzips and seals that tree with AES-256-GCM, and write_file stores
 * the result; the tool's run calls them in that order. literal_datamap_json builds the same shape
 * from paths used as given, without the checks or the added leading blank.
 */
#include "datamap-writer.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

namespace brevalink {

namespace {

constexpr std::string_view header_magic = "BLM4";

// Nodes are keyed one character at a time from the end of path, and the leaf's "o>" holds output.
// operator[] reuses existing nodes, so paths with a shared ending share nodes. For path " ab" and
// output " x", root gains ["b"]["a"][" "]["o>"] = " x".
void add_path(nlohmann::ordered_json& root, std::string_view path, const std::string& output) {
  nlohmann::ordered_json* node = &root;
  for (auto c = path.rbegin(); c != path.rend(); ++c) node = &(*node)[std::string(1, *c)];
  (*node)["o>"] = output;
}

}  // namespace

std::expected<ShorthandTable, std::string> parse_shorthand_table(std::string_view json_text) {
  std::set<std::string> seen;
  std::string duplicate;
  // The reader keeps the last of two equal names; a table must not lose one silently.
  auto note_duplicates = [&](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& value) {
    // Only names at depth 1, the top object's own keys, are recorded, and only the first repeated
    // one is kept for the message. Returning true keeps every value.
    if (depth == 1 && event == nlohmann::ordered_json::parse_event_t::key && value.is_string() &&
        !seen.insert(value.get<std::string>()).second && duplicate.empty()) {
      duplicate = value.get<std::string>();
    }
    return true;
  };
  // With exceptions off, a parse error gives a discarded value instead of throwing.
  const auto document = nlohmann::ordered_json::parse(json_text, note_duplicates, false);
  if (document.is_discarded()) return std::unexpected(std::string("the table is not valid JSON"));
  if (!document.is_object()) return std::unexpected(std::string("the table must be one JSON object"));
  if (!duplicate.empty()) return std::unexpected(fmt::format("shorthand \"{}\" is given twice", duplicate));
  ShorthandTable table;
  // Because the type is ordered_json, items() yields the pairs in the order the file lists them.
  for (const auto& [shorthand, full_text] : document.items()) {
    if (!full_text.is_string()) {
      return std::unexpected(fmt::format("the full text of \"{}\" must be a string", shorthand));
    }
    table.emplace_back(shorthand, full_text.get<std::string>());
  }
  return table;
}

std::expected<nlohmann::ordered_json, std::string> build_datamap_json(const ShorthandTable& table) {
  std::vector<std::string> shorthands;
  std::size_t longest = 0;
  for (const auto& [shorthand, full_text] : table) {
    if (shorthand.empty()) return std::unexpected(std::string("a shorthand is empty"));
    // Only bytes from '!' to '~' pass, minus 'A' to 'Z'. A byte of 0x80 or more fails one of the
    // two bounds whether char is signed or not, so non-ASCII shorthands are refused.
    const bool typable = std::all_of(shorthand.begin(), shorthand.end(), [](char c) {
      return c > ' ' && c < 0x7F && !(c >= 'A' && c <= 'Z');
    });
    if (!typable) {
      return std::unexpected(fmt::format(
          "shorthand \"{}\" must be lower-case printable ASCII without blanks", shorthand));
    }
    shorthands.push_back(shorthand);
    // The +1 counts the blank put in front of each shorthand below, so "brb" gives 4.
    longest = std::max(longest, shorthand.size() + 1);
  }
  // Sorting puts equal names side by side, so one pass over neighbours finds duplicates in tables
  // that did not come through parse_shorthand_table.
  std::sort(shorthands.begin(), shorthands.end());
  for (std::size_t i = 1; i < shorthands.size(); ++i) {
    if (shorthands[i] == shorthands[i - 1]) {
      return std::unexpected(fmt::format("shorthand \"{}\" is given twice", shorthands[i]));
    }
  }
  // In sorted order a shorthand's extensions follow it directly.
  for (std::size_t i = 0; i + 1 < shorthands.size(); ++i) {
    // For example, "ab" and "abc" sort next to each other, and "abc".starts_with("ab") fails the
    // table.
    if (shorthands[i + 1].starts_with(shorthands[i])) {
      return std::unexpected(fmt::format("shorthand \"{}\" is a prefix of \"{}\", which could then never be typed",
                                         shorthands[i], shorthands[i + 1]));
    }
  }
  if (longest > INT32_MAX) return std::unexpected(std::string("a shorthand is too long"));

  nlohmann::ordered_json data_map = {{"longest_input_io", longest}, {"root", nlohmann::ordered_json::object()}};
  // Both path and output get a leading blank, which is why longest counts one more than the
  // shorthand's length.
  for (const auto& [shorthand, full_text] : table) add_path(data_map["root"], " " + shorthand, " " + full_text);
  return data_map;
}

nlohmann::ordered_json literal_datamap_json(const ShorthandTable& paths) {
  std::size_t longest = 0;
  nlohmann::ordered_json data_map = {{"longest_input_io", 0}, {"root", nlohmann::ordered_json::object()}};
  for (const auto& [path, output] : paths) {
    add_path(data_map["root"], path, output);
    // No blank is added here, so longest is the plain path length, and the paths are not checked.
    longest = std::max(longest, path.size());
  }
  data_map["longest_input_io"] = longest;
  return data_map;
}

std::expected<std::string, std::string> gzip_compress(std::string_view data) {
  z_stream stream{};
  // A windowBits of 16 + MAX_WBITS asks zlib for a gzip wrapper instead of a zlib one.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(std::string("gzip set-up failed"));
  }
  // deflateBound is an upper bound for the whole input, so a single deflate call with Z_FINISH has
  // room to reach Z_STREAM_END. The string is cut to total_out afterwards.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // deflateEnd runs before the status check so the stream is freed on both outcomes.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return std::unexpected(std::string("gzip failed"));
  return out;
}

std::expected<std::string, std::string> seal_datamap(const DatamapKey& key, std::string_view plaintext) {
  // GCM output is as long as its input, so header size plus plaintext size is the final file size.
  // The magic, nonce and tag go into the header at their fixed offsets.
  std::string file(datamap_header_size + plaintext.size(), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(file.data());
  std::copy(header_magic.begin(), header_magic.end(), file.begin());
  unsigned char* nonce = bytes + datamap_nonce_offset;
  // Each file gets a fresh random nonce, stored in the header after the magic.
  if (RAND_bytes(nonce, static_cast<int>(datamap_nonce_size)) != 1) return std::unexpected(std::string("no random nonce"));

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  int final_length = 0;
  // The cipher is set first so the nonce length can be changed before the key and nonce are given.
  // An empty plaintext skips the update and leaves length at 0. The tag is read only after
  // EncryptFinal_ex, straight into its header slot.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(datamap_nonce_size), nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      (!plaintext.empty() &&
       EVP_EncryptUpdate(context.get(), bytes + datamap_header_size, &length,
                         reinterpret_cast<const unsigned char*>(plaintext.data()),
                         static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(context.get(), bytes + datamap_header_size + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(datamap_tag_size),
                          bytes + datamap_tag_offset) != 1) {
    return std::unexpected(std::string("AES-256-GCM encryption failed"));
  }
  return file;
}

std::expected<std::string, std::string> datamap_file_bytes(const DatamapKey& key,
                                                          const nlohmann::ordered_json& data_map) {
  auto compressed = gzip_compress(data_map.dump());
  // On failure the gzip error is passed on unchanged.
  if (!compressed) return compressed;
  return seal_datamap(key, *compressed);
}

std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fclose(file.release()) != 0) {
    return std::unexpected(fmt::format("cannot write {}", path));
  }
  return {};
}

}  // namespace brevalink
