#include <FL/Fl_Box.H>
#include <FL/Fl_RGB_Image.H>
#include <gtest/gtest.h>

#include "assets/ui/flex.hpp"
#include "assets/ui/image-scale.hpp"

namespace brevalink {
namespace {

TEST(ImageScale, TargetSizes) {
  struct Case {
    ImageSize image, box;
    bool proportional, can_expand;
    ImageSize expected;
  } cases[] = {
      {{128, 128}, {20, 20}, true, true, {20, 20}},    // the loading window's logo
      {{16, 16}, {100, 100}, true, true, {100, 100}},  // the About logo grows
      {{16, 16}, {100, 100}, true, false, {16, 16}},   // but not without can_expand
      {{200, 100}, {50, 50}, true, false, {50, 25}},   // shape kept, the wider side fits
      {{100, 200}, {50, 50}, true, true, {25, 50}},
      {{200, 100}, {50, 50}, false, false, {50, 50}},  // stretched down
      {{20, 20}, {50, 10}, false, false, {20, 20}},    // would grow one way: left alone
      {{20, 20}, {50, 10}, false, true, {50, 10}},
      {{3, 1000}, {10, 10}, true, false, {1, 10}},  // never below one pixel
  };
  for (const Case& c : cases)
    EXPECT_EQ(scale_size(c.image, c.box, c.proportional, c.can_expand), c.expected)
        << c.image.width << "x" << c.image.height << " in " << c.box.width << "x" << c.box.height;
}

TEST(ImageScale, BilinearCopyKeepsColourBesideTransparency) {
  // Opaque red beside fully transparent black: the blend in between must stay red, only
  // less opaque; straight interpolation would darken it.
  const uchar pixels[] = {255, 0, 0, 255, 0, 0, 0, 0};
  Fl_RGB_Image source(pixels, 2, 1, 4);
  auto scaled = scale_image(source, 8, 4, false, true);
  ASSERT_TRUE(scaled);
  ASSERT_EQ(scaled->w(), 8);
  ASSERT_EQ(scaled->h(), 4);
  auto* rgb = dynamic_cast<Fl_RGB_Image*>(scaled.get());
  ASSERT_NE(rgb, nullptr);
  int last_alpha = 256;
  for (int x = 0; x < 8; ++x) {
    const uchar* p = rgb->array + x * 4;
    if (p[3] > 0) {
      EXPECT_EQ(p[0], 255) << x;
    }
    EXPECT_LE(p[3], last_alpha) << x;  // fades out from left to right
    last_alpha = p[3];
  }
  EXPECT_EQ(rgb->array[3], 255);
  EXPECT_EQ(rgb->array[7 * 4 + 3], 0);

  // Grey ramp without alpha: values in between, in order.
  const uchar grey[] = {0, 200};
  Fl_RGB_Image ramp(grey, 2, 1, 1);
  auto wide = scale_image(ramp, 4, 1, false, true);
  auto* g = dynamic_cast<Fl_RGB_Image*>(wide.get());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->array[0], 0);
  EXPECT_LT(g->array[1], g->array[2]);
  EXPECT_EQ(g->array[3], 200);
}

TEST(ImageScale, EmptyImageGivesNothing) {
  Fl_RGB_Image empty(nullptr, 0, 0, 4);
  EXPECT_FALSE(scale_image(empty, 20, 20));
}

TEST(Flex, ColumnSharesItsHeightWithGaps) {
  Fl_Flex row(10, 20, 780, 35);
  Fl_Box only(0, 0, 5, 5);
  row.end();
  row.gap(5);
  EXPECT_EQ(only.x(), 10);
  EXPECT_EQ(only.y(), 20);
  EXPECT_EQ(only.w(), 780);
  EXPECT_EQ(only.h(), 35);

  Fl_Flex column(0, 0, 100, 32);
  Fl_Box a(0, 0, 1, 1), b(0, 0, 1, 1), hidden(0, 0, 1, 1);
  column.end();
  hidden.hide();
  column.gap(5);
  EXPECT_EQ(a.y(), 0);
  EXPECT_EQ(a.h(), 14);  // (32 - 5) / 2 with the odd pixel to the first
  EXPECT_EQ(b.y(), 19);
  EXPECT_EQ(b.h(), 13);
  column.resize(0, 10, 100, 45);
  EXPECT_EQ(b.y(), 10 + 20 + 5);
  EXPECT_EQ(b.w(), 100);

  Fl_Flex across(0, 0, 50, 10, Fl_Flex::ROW);
  Fl_Box left(0, 0, 1, 1), right(0, 0, 1, 1);
  across.end();
  across.layout();
  EXPECT_EQ(left.w(), 25);
  EXPECT_EQ(right.x(), 25);
  EXPECT_EQ(right.h(), 10);
}

}  // namespace
}  // namespace brevalink
