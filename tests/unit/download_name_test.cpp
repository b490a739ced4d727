#include <gtest/gtest.h>

#include "lib/download-sys.hpp"

namespace brevalink {
namespace {

TEST(DownloadFileName, IsTheLastPercentEncodedPathSegment) {
  struct Case {
    const char* link;
    const char* name;  // nullptr: "File name error"
  };
  const Case cases[] = {
      {"https://example.test/a/b/setup.exe", "setup.exe"},
      {"https://example.test/setup%20v2.exe", "setup%20v2.exe"},
      {"https://example.test/dl/setup v2.exe", "setup%20v2.exe"},
      {"https://example.test/dl/setup.exe?token=1/2#frag", "setup.exe"},
      {"https://example.test/dl/../setup.exe", "setup.exe"},
      {"https://example.test/dl/%2e%2e", "%2e%2e"},
      {"https://example.test/dl/", nullptr},
      {"https://example.test/", nullptr},
      {"https://example.test", nullptr},
      {"https://example.test/dl/..", nullptr},
      {"https://example.test/dl/c:setup.exe", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto name = download_file_name(c.link);
    if (c.name) {
      ASSERT_TRUE(name.has_value()) << name.error();
      EXPECT_EQ(*name, c.name);
    } else {
      ASSERT_FALSE(name.has_value());
      EXPECT_EQ(name.error(), "File name error");
    }
  }
  EXPECT_TRUE(download_file_name("::").error().starts_with("Url Parsing Error: "));
}

}  // namespace
}  // namespace brevalink
