#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "assets/config-panel/settings-panel.hpp"

namespace brevalink {
namespace {

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++found;
  return found;
}

TEST(FaqHtml, FiveQuestionBlocksInOneParagraph) {
  const std::string_view html = faq_html;
  EXPECT_TRUE(html.starts_with("<p>"));
  EXPECT_TRUE(html.ends_with("</p>"));
  EXPECT_EQ(count(html, "<h3>"), 5u);
  EXPECT_EQ(count(html, "</h3><p><font size=\"5\">"), 5u) << "each answer in a font of size 5";
  EXPECT_EQ(count(html, "<br><hr>"), 4u) << "a break and a rule between blocks";
  EXPECT_NE(html.find("<h3>How can I learn more shorthand?</h3><p><font size=\"5\"><i>"),
            std::string_view::npos);
}

// The help view starts every paragraph in its default font, whatever font it sits in, so
// each paragraph below the outer one must open the answers' font itself.
TEST(FaqHtml, EveryAnswerParagraphOpensItsFont) {
  const std::string_view html = faq_html;
  std::size_t paragraphs = 0;
  for (auto at = html.find("<p>", 1); at != std::string_view::npos; at = html.find("<p>", at + 1)) {
    ++paragraphs;
    EXPECT_EQ(html.substr(at, 18), "<p><font size=\"5\">") << html.substr(at, 60);
  }
  EXPECT_EQ(paragraphs, 6u) << "five answers, one with a paragraph inside";
}

// The fourth answer cites twelve forms (a letter, 0, a letter), each in the shipped map's
// source, with the full text it gives there.
TEST(FaqHtml, ExamplesAreTheShippedOnes) {
  std::ifstream file(std::string(BREVALINK_SOURCE_DIR) + "/data/faq-examples.txt");
  ASSERT_TRUE(file) << "data/faq-examples.txt";
  std::vector<std::pair<std::string, std::string>> examples;
  for (std::string line; std::getline(file, line);) {
    auto blank = line.find_first_of(" \t");
    if (line.empty() || blank == std::string::npos) continue;
    examples.emplace_back(line.substr(0, blank), line.substr(line.find_first_not_of(" \t", blank)));
  }
  ASSERT_EQ(examples.size(), 12u);

  const std::string html(faq_html);
  const std::regex form("\\b[a-z]0[a-z]\\b");
  std::vector<std::string> cited;
  for (std::sregex_iterator it(html.begin(), html.end(), form), end; it != end; ++it)
    cited.push_back(it->str());
  ASSERT_EQ(cited.size(), 12u);
  for (std::size_t i = 0; i < examples.size(); ++i) {
    EXPECT_EQ(cited[i], examples[i].first);
    EXPECT_NE(html.find(examples[i].first + " (" + examples[i].second + ")"), std::string::npos)
        << examples[i].first;
  }
}

}  // namespace
}  // namespace brevalink
