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

}  // namespace
}  // namespace brevalink
