/*
 * Tests the helpers that sit around data-map decryption. build_datamap_key decodes a Base64 key
 * text into a 32-byte key. is_valid_utf8 checks that text is whole UTF-8 characters.
 * decode_datamap_plaintext gunzips a decrypted plaintext, checks it as UTF-8 and parses it into an
 * order-keeping JSON document. Inputs are built locally with OpenSSL's block encoder, the counting
 * byte maker and gzip_compress, and each failure stage is recognised by the start or the whole of
 * its error text.
 */
#include "lib/BrevaLinkEncryptionEngine.V4.hpp"

#include "datamap-writer.hpp"
#include "lib/utf8.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace brevalink {
namespace {

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // Four characters for each started group of three bytes: 33 bytes give 4 * 11 = 44 characters,
  // and 34 bytes give 4 * 12 = 48.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  return text;
}

std::vector<std::uint8_t> counting(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // The product wraps modulo 256, so neighbouring bytes differ and the first byte is 1 rather than
  // 0.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

TEST(DatamapKey, ThirtyThreeDecodedBytesGiveTheFirstThirtyTwo) {
  const auto bytes = counting(33);
  const std::string text = base64(bytes);
  ASSERT_EQ(text.size(), 44u);
  auto key = build_datamap_key(text);
  ASSERT_TRUE(key) << key.error();
  // Only the key's 32 bytes are compared, so this checks that they are the first 32 of the 33
  // decoded bytes.
  EXPECT_TRUE(std::equal(key->begin(), key->end(), bytes.begin()));
}

TEST(DatamapKey, TextThatIsNotBase64OrOfAnotherLengthFails) {
  std::string bad_symbol = base64(counting(33));
  bad_symbol[5] = '-';
  std::string inner_padding = base64(counting(33));
  inner_padding[20] = '=';
  // Bad symbols are reported by character code and offset: '-' is 45 at offset 5, and an inner '='
  // is 61 at offset 20. Lengths that are not a multiple of four fail with that length, 43 or 45.
  // The reported byte count is one below the bytes the text encodes, so 32 bytes read as 31 and 34
  // as 33, and only 33 encoded bytes pass; an empty text reports 0.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {bad_symbol, "Key Decode Error:Invalid symbol 45, offset 5"},
      {inner_padding, "Key Decode Error:Invalid symbol 61, offset 20"},
      {base64(counting(33)).substr(1), "Key Decode Error:Invalid length 43"},
      {base64(counting(33)) + "\n", "Key Decode Error:Invalid length 45"},
      {base64(counting(32)), "Key Length Error: 31 bytes, 32 expected"},
      {base64(counting(34)), "Key Length Error: 33 bytes, 32 expected"},
      {"", "Key Length Error: 0 bytes, 32 expected"},
  };
  for (const auto& c : cases) {
    auto key = build_datamap_key(c.text);
    ASSERT_FALSE(key) << c.text;
    EXPECT_EQ(key.error(), c.error);
  }
}

TEST(Utf8Check, AcceptsWholeCharactersOnly) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("tnx \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  // Each of these breaks whole-character UTF-8: a lone continuation byte, a cut lead, overlong
  // forms, an encoded surrogate, a value above U+10FFFF, a five-byte form and a character cut off
  // at the end.
  for (std::string_view bad : {"\x80", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                               "\xF8\x88\x80\x80\x80", "ok\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
  }
}

// Views the string's bytes as unsigned bytes without copying, so gzip output held in a std::string
// can be decoded directly.
std::expected<nlohmann::ordered_json, std::string> decode(std::string_view plaintext) {
  return decode_datamap_plaintext(
      std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
}

TEST(PlaintextDecoding, GzipOfJsonKeepsMemberOrder) {
  // Members come back in source order, "z" before "a", which ordered_json keeps and a sorted map
  // would not.
  auto document = decode(gzip_compress(R"({"root":{"z":{},"a":{}},"longest_input_io":3})").value());
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->dump(), R"({"root":{"z":{},"a":{}},"longest_input_io":3})");
}

// Past a few dozen members the reader looks names up in an index, which grows with the
// object; every way must agree.
TEST(PlaintextDecoding, RepeatedNameKeepsItsFirstPlaceAndTakesTheLastValue) {
  for (int members : {5, 40, 300}) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) text += fmt::format("\"m{}\":{},", i, i);
    text += R"("m3":"last","m0":[1,{"b":null,"a":true}],"end":2.5})";
    auto document = decode(gzip_compress(text).value());
    ASSERT_TRUE(document) << document.error();
    // The document has members + 1 entries because m3 and m0 repeat names already seen; only "end"
    // adds a member.
    ASSERT_EQ(document->size(), static_cast<std::size_t>(members) + 1);
    auto member = document->begin();
    EXPECT_EQ(member.key(), "m0");
    EXPECT_EQ(member->dump(), R"([1,{"b":null,"a":true}])");
    // m0 stays in first place but now holds its later array, and m3 likewise takes "last", while
    // untouched members such as m4 keep their values.
    EXPECT_EQ((*document)["m3"], "last");
    EXPECT_EQ((*document)["m4"], 4);
    EXPECT_EQ(std::prev(document->end()).key(), "end");
  }
}

TEST(PlaintextDecoding, EachStageFailsWithItsError) {
  const std::string gzip = gzip_compress(R"({"root":{}})").value();
  // Plain JSON, an empty input and gzip output cut 9 bytes short all fail at decompression. Bytes
  // that are not UTF-8, after a good inflate, give the sequence error. Unbalanced JSON and an
  // empty gzipped text fail at parsing.
  const struct {
    std::string plaintext;
    std::string error_start;
  } cases[] = {
      {R"({"root":{}})", "Data map decompression error: "},
      {"", "Data map decompression error: "},
      {gzip.substr(0, gzip.size() - 9), "Data map decompression error: "},
      {gzip_compress("{\"root\":\"\xC3\x28\"}").value(), "Data sequnce error"},
      {gzip_compress("{\"root\":{\"x\":{\"o>\":\"thanks\"}}").value(), "Data map parsing error"},
      {gzip_compress("").value(), "Data map parsing error"},
  };
  for (const auto& c : cases) {
    auto document = decode(c.plaintext);
    ASSERT_FALSE(document) << testing::PrintToString(c.plaintext);
    EXPECT_TRUE(document.error().starts_with(c.error_start)) << document.error();
  }
}

TEST(PlaintextDecoding, OutputLargerThanTheInflateBufferComesWhole) {
  // 200,000 characters inflate to more than the inflate buffer holds, so the string only comes
  // back whole if output is gathered across repeated inflate calls.
  std::string text = R"({"o>":")" + std::string(200'000, 'a') + R"("})";
  auto document = decode(gzip_compress(text).value());
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ((*document)["o>"].get<std::string>().size(), 200'000u);
}

}  // namespace
}  // namespace brevalink
