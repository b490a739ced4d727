/*
 * Turns a data-map file into a JSON document in four stages, each of which can fail with a
 * message. The whole file is read under a size cap, and its ciphertext is authenticated and
 * decrypted with AES-256-GCM using the nonce and tag from the header. The plaintext is then
 * gunzipped under a text cap, and the text is checked as UTF-8 and parsed by a SAX builder that
 * caps the value count. decrypt_datamap_file drops each stage's input before the next stage grows.
 * build_datamap_key turns the Base64 key setting into the 32-byte key, and
 * decode_datamap_plaintext runs only the stages after decryption.
 */
#include "lib/BrevaLinkEncryptionEngine.V4.hpp"

#include "lib/utf8.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace brevalink {

namespace {

// Output piece size for each inflate call: the text grows by at most this much per round.
constexpr std::size_t inflate_buffer_size = 32 * 1024;

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Strict standard Base64 with padding; OpenSSL's block decoder does the decoding once the
// text is known to be well formed (it skips blanks and ignores padding on its own).
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  // Padded Base64 always comes in groups of four symbols, so any other length is refused; the
  // empty text passes and decodes to nothing.
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("Invalid length {}", text.size()));
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Only the part before the trailing '=' signs is checked, so an '=' anywhere else counts as an
  // invalid symbol.
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!is_base64_symbol(text[i])) {
      return std::unexpected(fmt::format("Invalid symbol {}, offset {}", static_cast<unsigned char>(text[i]), i));
    }
  }
  // EVP_DecodeBlock writes three bytes per four symbols, padding positions included, so the buffer
  // is sized for that and the decoder's count must match it exactly. Example: a 44-symbol text
  // with one '=' decodes to 33 bytes here and is cut to 32 below.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
  // The decoder is not called for the empty text; the empty vector is the result.
  if (text.empty()) return bytes;
  const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) != bytes.size()) {
    return std::unexpected(std::string("Invalid Base64 text"));
  }
  // Drops the bytes the decoder produced for the padding positions.
  bytes.resize(bytes.size() - padding);
  return bytes;
}

// Deleter so the file is closed on every return path.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(fmt::format("Data map file opening error: {}", std::strerror(errno)));
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 64 * 1024> chunk;
  // Reads 64 KiB chunks until a short read, which means either end of file or an error; ferror
  // afterwards tells the two apart.
  while (true) {
    const std::size_t count = std::fread(chunk.data(), 1, chunk.size(), file.get());
    // The cap is checked before the chunk is added, so the kept bytes never exceed
    // datamap_file_limit.
    if (bytes.size() + count > datamap_file_limit)
      return std::unexpected(fmt::format("Data map file error: more than {} bytes", datamap_file_limit));
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    if (count < chunk.size()) break;
  }
  // A read error ends the loop just as end of file does, so it is detected here.
  if (std::ferror(file.get())) return std::unexpected(std::string("Data map file reading error"));
  return bytes;
}

// Frees the cipher context on every return path.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Nothing decrypted leaves this function unless the tag matched.
std::expected<std::vector<std::uint8_t>, std::string> decrypt(const DatamapKey& key,
                                                             std::span<const std::uint8_t> file) {
  // The caller has checked that the file holds at least datamap_header_size bytes, so these
  // subspans lie inside it.
  const auto nonce = file.subspan(datamap_nonce_offset, datamap_nonce_size);
  const auto tag = file.subspan(datamap_tag_offset, datamap_tag_size);
  const auto ciphertext = file.subspan(datamap_header_size);
  // OpenSSL takes lengths as int.
  if (ciphertext.size() > INT_MAX) return std::unexpected(std::string("Data map file too large"));

  const std::string failed = "Data map decryption error";
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  // The nonce length is set between choosing the cipher and giving the key and nonce, the order
  // OpenSSL's GCM setup takes.
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return std::unexpected(failed);
  }
  // GCM is a stream mode, so the plaintext is exactly as long as the ciphertext.
  std::vector<std::uint8_t> plaintext(ciphertext.size());
  int length = 0;
  // An empty ciphertext skips the update; the tag must still match in the final step.
  if (!ciphertext.empty() &&
      EVP_DecryptUpdate(context.get(), plaintext.data(), &length, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) != 1) {
    return std::unexpected(failed);
  }
  // The tag is copied out because the control call takes a non-const pointer.
  std::array<std::uint8_t, datamap_tag_size> expected_tag;
  std::copy(tag.begin(), tag.end(), expected_tag.begin());
  int final_length = 0;
  // The final step compares the computed tag with the expected one and fails on any difference;
  // the decrypted bytes are then wiped before returning.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected_tag.size()),
                          expected_tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), plaintext.data() + length, &final_length) != 1) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return std::unexpected(failed);
  }
  // Keeps only the bytes OpenSSL reported as written.
  plaintext.resize(static_cast<std::size_t>(length + final_length));
  return plaintext;
}

// Owns a zlib inflate stream. inflateEnd runs only if initialisation succeeded, and copying is
// deleted so it runs once.
struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK; }  // gzip framing only
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

std::expected<std::string, std::string> gunzip(std::span<const std::uint8_t> compressed) {
  // zlib's msg may be null, in which case the message says "invalid data".
  auto fail = [](const char* detail) {
    return std::unexpected(fmt::format("Data map decompression error: {}", detail ? detail : "invalid data"));
  };
  // avail_in is a uInt, so a larger input could not be handed to zlib in one go.
  if (compressed.size() > UINT_MAX) return fail("too large");
  Inflater inflater;
  if (!inflater.ready) return fail(inflater.stream.msg);
  z_stream& stream = inflater.stream;
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string text;
  std::vector<char> buffer(inflate_buffer_size);
  // Each round gives zlib a fresh 32 KiB output buffer and appends what it wrote.
  while (true) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = buffer.size() - stream.avail_out;
    // text never exceeds the limit, so the subtraction cannot wrap. The check comes before the
    // append, so memory stops at the cap.
    if (produced > datamap_text_limit - text.size())
      return fail("the text is larger than 64 MiB");
    text.append(buffer.data(), produced);
    // Bytes after the end of the gzip stream are left unread.
    if (status == Z_STREAM_END) return text;
    // Z_BUF_ERROR with no input left means the stream stopped before its end; an empty input fails
    // here on the first round.
    if (status == Z_BUF_ERROR && stream.avail_in == 0) return fail("unexpected end of stream");
    if (status != Z_OK) return fail(stream.msg);
  }
}


// Builds the document bottom-up: an object's members are collected apart and moved into it
// once it is complete. The reader's own builder inserts into each ordered object as it goes,
// and every growth of an object deep-copies the members parsed so far (their const names
// make them uncopyable by move), which is far too slow for a large map.
class DocumentBuilder {
 public:
  using Json = nlohmann::ordered_json;

  // Every value handler counts first, so the limit covers scalars and containers alike, and only
  // then hands the value to add.
  bool null() { return count_value() && add(Json(nullptr)); }
  bool boolean(bool value) { return count_value() && add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return count_value() && add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return count_value() && add(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return count_value() && add(Json(value)); }
  bool string(Json::string_t& value) { return count_value() && add(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return count_value() && add(Json::binary(std::move(value))); }
  // The size hint is ignored; members gather in a new frame until end_object.
  bool start_object(std::size_t) {
    if (!count_value()) return false;
    frames_.push_back(Frame{.is_object = true});
    return true;
  }
  // The name waits in the frame until add files the next value under it.
  bool key(Json::string_t& name) {
    frames_.back().key = std::move(name);
    return true;
  }
  bool end_object() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    // Frees the hash table before the new object takes its memory.
    frame.index = {};  // released before the members are copied into the object
    Json object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(frame.members.size());
    // Members move in frame order, which is the order of each name's first appearance.
    for (auto& [name, value] : frame.members) members.emplace_back(std::move(name), std::move(value));
    return add(std::move(object));
  }
  bool start_array(std::size_t) {
    if (!count_value()) return false;
    frames_.push_back(Frame{.is_object = false});
    return true;
  }
  bool end_array() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    Json array = Json::array();
    auto& elements = array.get_ref<Json::array_t&>();
    elements.reserve(frame.members.size());
    // Array frames store elements under empty names; only the values are kept.
    for (auto& member : frame.members) elements.push_back(std::move(member.second));
    return add(std::move(array));
  }
  // Returning false makes sax_parse stop and report failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json take() { return std::move(document_); }

 private:
  // One open object or array.
  struct Frame {
    bool is_object = false;
    std::string key;
    std::vector<std::pair<std::string, Json>> members;
    // The members' places by name, once an object grows past a linear search: an open
    // hash table of member numbers plus one (zero is a free slot), so no name is held twice.
    std::vector<std::uint32_t> index;
  };

  // A value past the limit stops the parse, which then fails.
  bool count_value() { return ++values_ <= datamap_value_limit; }

  // With no open frame, the value is the whole document.
  bool add(Json value) {
    if (frames_.empty()) {
      document_ = std::move(value);
      return true;
    }
    Frame& frame = frames_.back();
    if (!frame.is_object) {
      frame.members.emplace_back(std::string(), std::move(value));
      return true;
    }
    // A repeated name keeps its first place and takes the last value.
    if (auto* earlier = find(frame, frame.key)) {
      *earlier = std::move(value);
      return true;
    }
    frame.members.emplace_back(std::move(frame.key), std::move(value));
    const std::size_t count = frame.members.size();
    // find compares names linearly for up to 32 members; the 33rd member builds the index.
    if (count <= linear_search_limit) return true;
    // The table is rebuilt whenever it would become more than half full, doubling from 128 slots,
    // so it stays a power of two and a probe always reaches a free slot. Example: the 33rd member
    // makes a 128-slot table, members 34 to 64 are placed one by one, and the 65th rebuilds it at
    // 256 slots and places all 65 again.
    if (frame.index.size() < 2 * count) {
      frame.index.assign(std::max<std::size_t>(4 * linear_search_limit, 2 * frame.index.size()), 0);
      for (std::size_t i = 0; i < count; ++i) place(frame, i);
    } else {
      place(frame, count - 1);
    }
    return true;
  }

  // Masking with size minus one works because the size is a power of two.
  static std::size_t first_slot(const Frame& frame, const std::string& name) {
    return std::hash<std::string>{}(name) & (frame.index.size() - 1);
  }

  // Linear probing: steps to the next slot, wrapping round, until it finds a free one.
  static void place(Frame& frame, std::size_t member) {
    std::size_t slot = first_slot(frame, frame.members[member].first);
    while (frame.index[slot] != 0) slot = (slot + 1) & (frame.index.size() - 1);
    frame.index[slot] = static_cast<std::uint32_t>(member + 1);
  }

  // Without an index (32 members or fewer), names are compared in order. Otherwise the probe runs
  // from the name's first slot, and reaching a free slot means the name is absent.
  static Json* find(Frame& frame, const std::string& name) {
    if (frame.index.empty()) {
      for (auto& member : frame.members) {
        if (member.first == name) return &member.second;
      }
      return nullptr;
    }
    for (std::size_t slot = first_slot(frame, name); frame.index[slot] != 0;
         slot = (slot + 1) & (frame.index.size() - 1)) {
      auto& member = frame.members[frame.index[slot] - 1];
      if (member.first == name) return &member.second;
    }
    return nullptr;
  }

  static constexpr std::size_t linear_search_limit = 32;
  static_assert(datamap_value_limit < UINT32_MAX, "member numbers fit the index");
  std::vector<Frame> frames_;
  std::size_t values_ = 0;
  Json document_;
};

}  // namespace

// The decoded text must be 33 bytes long; its first 32 become the key.
std::expected<DatamapKey, std::string> build_datamap_key(std::string_view key_text) {
  auto decoded = decode_base64(key_text);
  if (!decoded) return std::unexpected(fmt::format("Key Decode Error:{}", decoded.error()));
  // Example: a 44-symbol text without padding decodes to 33 bytes, giving remaining 32 and a
  // match; an empty text gives 0.
  const std::size_t remaining = decoded->empty() ? 0 : decoded->size() - 1;
  DatamapKey key{};
  if (remaining != key.size()) {
    // The decoded copy is wiped on both the error and the success path, so it does not linger on
    // the heap.
    OPENSSL_cleanse(decoded->data(), decoded->size());
    return std::unexpected(fmt::format("Key Length Error: {} bytes, 32 expected", remaining));
  }
  std::copy_n(decoded->begin(), key.size(), key.begin());
  OPENSSL_cleanse(decoded->data(), decoded->size());
  return key;
}

namespace {

// Takes gunzip's result as it is, so a decompression error passes through unchanged.
std::expected<nlohmann::ordered_json, std::string> parse_datamap_text(
    const std::expected<std::string, std::string>& text) {
  if (!text) return std::unexpected(text.error());
  if (!is_valid_utf8(*text)) return std::unexpected(std::string("Data sequnce error"));
  const std::string parse_error = "Data map parsing error";
  // The try also covers exceptions raised by the parser or by the builder.
  try {
    DocumentBuilder builder;
    if (!nlohmann::ordered_json::sax_parse(*text, &builder)) return std::unexpected(parse_error);
    return builder.take();
  } catch (const nlohmann::ordered_json::exception&) {
    return std::unexpected(parse_error);
  }
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> decode_datamap_plaintext(
    std::span<const std::uint8_t> plaintext) {
  return parse_datamap_text(gunzip(plaintext));
}

std::expected<nlohmann::ordered_json, std::string> decrypt_datamap_file(const DatamapKey& key,
                                                                       const std::string& path) {
  auto file = read_whole_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // decrypt reads the nonce and tag at fixed places in the header, so a shorter file is refused
  // before it is called.
  if (file->size() < datamap_header_size) {
    return std::unexpected(fmt::format("Data map file error: {} bytes, at least {} expected", file->size(),
                                       datamap_header_size));
  }
  auto plaintext = decrypt(key, *file);
  // Each stage's input goes before the next one grows, so the peak is one stage's, not all.
  std::vector<std::uint8_t>().swap(*file);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  // A gunzip failure carries its own message, which parse_datamap_text passes on.
  auto text = gunzip(*plaintext);
  std::vector<std::uint8_t>().swap(*plaintext);
  return parse_datamap_text(text);
}

}  // namespace brevalink
