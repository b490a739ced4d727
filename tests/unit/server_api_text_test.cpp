/*
 * json_text_form gives a JSON string's text without quotes and any other value as compact JSON in
 * member order. is_access_token takes only texts of 64 printable ASCII characters.
 */
#include <gtest/gtest.h>

#include "assets/server-api.hpp"

namespace brevalink {
namespace {

TEST(JsonTextForm, StringsLoseTheirQuotesOtherValuesStayCompactJson) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("a \"quoted\" line\n")", "a \"quoted\" line\n"},
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {"-12", "-12"},
      {"2.5", "2.5"},
      {R"([ 1, "two" ])", R"([1,"two"])"},
      {R"({ "z": {}, "a": [] })", R"({"z":{},"a":[]})"},
  };
  for (const auto& [json, text] : cases) EXPECT_EQ(json_text_form(Json::parse(json)), text) << json;
}

TEST(AccessToken, IsExactlySixtyFourPrintableAsciiCharacters) {
  // 31 + 2 + 31 = 64 characters; '!' and '~' are the outermost accepted, while space, tab, DEL, a
  // two-byte é and NUL in the last place are refused even at length 64.
  const std::string good = std::string(31, 'a') + "!~" + std::string(31, 'Z');
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {"", false},
      {good.substr(1), false},
      {good + "a", false},
      {good.substr(1) + " ", false},
      {good.substr(1) + "\t", false},
      {good.substr(1) + "\x7f", false},
      {good.substr(2) + "\xc3\xa9", false},
      {good.substr(1) + std::string(1, '\0'), false},
  };
  for (const auto& [token, valid] : cases) EXPECT_EQ(is_access_token(token), valid) << token.size();
}

}  // namespace
}  // namespace brevalink
