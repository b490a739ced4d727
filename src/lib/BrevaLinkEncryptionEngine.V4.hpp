// Opens data-map files: AES-256-GCM around a gzip stream of the data map's UTF-8 JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace brevalink {

// File layout: the nonce and the tag sit in a 140-byte header, the ciphertext follows it.
inline constexpr std::size_t datamap_nonce_offset = 4;
inline constexpr std::size_t datamap_nonce_size = 12;
inline constexpr std::size_t datamap_tag_offset = 16;
inline constexpr std::size_t datamap_tag_size = 16;
inline constexpr std::size_t datamap_header_size = 140;

// The most text a data map may unpack to, far above any real map: past it the load fails
// before the memory grows with the text.
inline constexpr std::size_t datamap_text_limit = 64 * 1024 * 1024;

// The largest file that can hold such a text: the header and gzip's framing of text that
// does not compress. A larger file is refused before it is read into memory.
inline constexpr std::size_t datamap_file_limit = datamap_text_limit + 1024 * 1024;

// The most JSON values (objects, arrays, members' values and elements alike) a data map may
// hold, far above any real map: every value costs memory in the document and the tree, so
// past it the parse fails before that memory grows with the count.
inline constexpr std::size_t datamap_value_limit = 1'000'000;

using DatamapKey = std::array<std::uint8_t, 32>;

// The key from its setting text: standard Base64 that decodes to 33 bytes, of which the
// last is dropped.
std::expected<DatamapKey, std::string> build_datamap_key(std::string_view key_text);

// Reads, authenticates, decrypts and decodes one data-map file.
std::expected<nlohmann::ordered_json, std::string> decrypt_datamap_file(const DatamapKey& key,
                                                                       const std::string& path);

// The stages after decryption: gzip, UTF-8, JSON.
std::expected<nlohmann::ordered_json, std::string> decode_datamap_plaintext(
    std::span<const std::uint8_t> plaintext);

}  // namespace brevalink
