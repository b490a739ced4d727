/*
 * Pins down two link helpers. download_file_name takes a download URL's last path segment as the
 * file name. signature_link builds the address of the matching .sig file. Both return an expected
 * value whose error text is compared too, and a link that does not parse gives an error beginning
 * "Url Parsing Error: ".
 */
#include <gtest/gtest.h>

#include "lib/download-sys.hpp"

namespace brevalink {
namespace {

TEST(DownloadFileName, IsTheLastPercentEncodedPathSegment) {
  struct Case {
    const char* link;
    const char* name;  // nullptr: "File name error"
  };
  // Spaces become %20 and existing escapes stay as typed. The query and fragment are dropped, and
  // dot segments are resolved before the last segment is taken. An empty last segment, a bare ".."
  // or a segment with a colon gives "File name error", while an encoded "%2e%2e" passes as a
  // literal name.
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
  // A text that is not a URL fails before any segment is looked at, with the parser's own message
  // after the prefix.
  EXPECT_TRUE(download_file_name("::").error().starts_with("Url Parsing Error: "));
}

TEST(SignatureLink, IsTheFileRequestWithSigAppendedToThePath) {
  struct Case {
    const char* link;
    const char* signature;
  };
  // ".sig" is joined to the path before the query, which is kept, and the fragment is dropped,
  // even one that ends in .sig. The port is kept, and percent escapes keep their case in both path
  // and query, as "%7e" and "%7E" show.
  const Case cases[] = {
      {"https://example.test/a/setup.exe", "https://example.test/a/setup.exe.sig"},
      {"https://example.test:9111/dl/setup v2.exe", "https://example.test:9111/dl/setup%20v2.exe.sig"},
      {"https://example.test/dl/setup%20v2.exe", "https://example.test/dl/setup%20v2.exe.sig"},
      {"https://example.test/dl/setup.exe?v=2&a=b", "https://example.test/dl/setup.exe.sig?v=2&a=b"},
      {"https://example.test/dl/setup.exe#x", "https://example.test/dl/setup.exe.sig"},
      {"https://example.test/dl/setup.exe?v=2#x.sig", "https://example.test/dl/setup.exe.sig?v=2"},
      {"https://example.test/dl/a%7Eb%C3%A9.exe", "https://example.test/dl/a%7Eb%C3%A9.exe.sig"},
      {"https://example.test/dl/a%7eb.exe?q=%7E", "https://example.test/dl/a%7eb.exe.sig?q=%7E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto signature = signature_link(c.link);
    ASSERT_TRUE(signature.has_value()) << signature.error();
    EXPECT_EQ(*signature, c.signature);
  }
  EXPECT_TRUE(signature_link("::").error().starts_with("Url Parsing Error: "));
}

}  // namespace
}  // namespace brevalink
