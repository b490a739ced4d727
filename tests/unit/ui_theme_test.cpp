#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Tooltip.H>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "assets/ui/theme.hpp"

namespace brevalink {
namespace {

std::array<int, 3> rgb_of(Fl_Color index) {
  unsigned char r = 0, g = 0, b = 0;
  Fl::get_color(index, r, g, b);
  return {r, g, b};
}

// The toolkit's scheme resets box types and the scrollbar size, so every value is checked
// after the whole theme, as the UI thread applies it.
TEST(UiTheme, SetsTheSchemeColoursAndSettingsAfterTheBaseScheme) {
  Fl::scheme("base");
  apply_theme();

  ASSERT_NE(Fl::scheme(), nullptr);
  EXPECT_EQ(std::string(Fl::scheme()), "gtk+");

  const struct {
    Fl_Color index;
    std::array<int, 3> rgb;
  } colours[] = {
      {FL_BACKGROUND_COLOR, {217, 228, 241}}, {FL_BACKGROUND2_COLOR, {255, 255, 255}},
      {FL_FOREGROUND_COLOR, {30, 57, 91}},    {FL_INACTIVE_COLOR, {53, 73, 106}},
      {FL_SELECTION_COLOR, {51, 51, 51}},     {FL_FREE_COLOR, {234, 241, 250}},
  };
  for (const auto& c : colours) EXPECT_EQ(rgb_of(c.index), c.rgb) << "colour " << c.index;

  // The theme's own routines, not the scheme's.
  EXPECT_NE(Fl::get_boxtype(FL_UP_BOX), Fl::get_boxtype(_FL_GTK_UP_BOX));
  EXPECT_NE(Fl::get_boxtype(FL_DOWN_BOX), Fl::get_boxtype(_FL_GTK_DOWN_BOX));
  EXPECT_NE(Fl::get_boxtype(FL_UP_FRAME), Fl::get_boxtype(_FL_GTK_UP_FRAME));
  EXPECT_NE(Fl::get_boxtype(FL_DOWN_FRAME), Fl::get_boxtype(_FL_GTK_DOWN_FRAME));

  EXPECT_EQ(Fl_Tooltip::color(), FL_WHITE);
  EXPECT_EQ(Fl_Tooltip::textcolor(), fl_rgb_color(30, 57, 91));
  EXPECT_EQ(Fl_Tooltip::size(), 13);
  EXPECT_FLOAT_EQ(Fl_Tooltip::delay(), 0.5f);
  EXPECT_FALSE(Fl::option(Fl::OPTION_VISIBLE_FOCUS));
  EXPECT_EQ(Fl::scrollbar_size(), 15);
}

}  // namespace
}  // namespace brevalink
