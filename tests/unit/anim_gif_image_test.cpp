/*
 * Tests the GIF decoder and the animated image player on small 4 x 4 GIFs that are written in
 * memory with giflib's encoder. The helper gif() takes a list of frame specs, each with its own
 * offset, size, colour indices, disposal mode, delay and transparent index, and writes one
 * graphics control extension and one image per spec. decode_gif_animation turns those bytes into
 * whole RGBA frames, and pixel() reads one of them back for the checks. The player tests go on to
 * show how the image attaches itself to an FLTK box and steps through its frames.
 */
#include <FL/Fl_Box.H>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "assets/ui/anim-gif-image.hpp"

namespace brevalink {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Colour indices of the fixtures' palette.
enum : std::uint8_t { kRed, kGreen, kBlue, kClear };

// One frame to encode; indices must hold width * height palette entries, listed row by row.
struct FrameSpec {
  int left, top, width, height;
  Bytes indices;  // row by row
  int disposal = DISPOSAL_UNSPECIFIED;
  int delay_cs = 5;
  int transparent = NO_TRANSPARENT_COLOR;
};

// giflib's output callback: it appends each block to the vector passed as UserData and reports all
// bytes as written.
int write_bytes(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// A 4 x 4 GIF with the given frames, written with giflib's encoder.
Bytes gif(const std::vector<FrameSpec>& frames) {
  Bytes out;
  int error = 0;
  // The output vector becomes the file's UserData, so write_bytes gathers the whole GIF into out.
  GifFileType* file = EGifOpen(&out, write_bytes, &error);
  // Index 3 (kClear) gets a colour of its own, so a transparent pixel that was drawn by mistake
  // would show up as (9, 9, 9).
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Asks for GIF89, which graphics control extensions need.
  EGifSetGifVersion(file, true);
  EXPECT_EQ(EGifPutScreenDesc(file, 4, 4, 8, 0, map), GIF_OK);
  for (const FrameSpec& spec : frames) {
    // Fields in giflib's order: disposal mode, user input flag, delay in centiseconds, transparent
    // index.
    GraphicsControlBlock control{spec.disposal, false, spec.delay_cs, spec.transparent};
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    EXPECT_EQ(EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension),
              GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(file, spec.left, spec.top, spec.width, spec.height, false, nullptr),
              GIF_OK);
    // A copy, because EGifPutLine takes a non-const pointer.
    Bytes pixels = spec.indices;
    for (int row = 0; row < spec.height; ++row)
      EXPECT_EQ(EGifPutLine(file, pixels.data() + row * spec.width, spec.width), GIF_OK);
  }
  EXPECT_EQ(EGifCloseFile(file, &error), GIF_OK);
  GifFreeMapObject(map);
  return out;
}

Bytes fill(int n, std::uint8_t index) { return Bytes(static_cast<std::size_t>(n), index); }

Bytes pixel(const GifAnimation& a, int frame, int x, int y) {
  // Four bytes per pixel, row by row; for (1, 2) on a 4-wide frame the offset is (2 * 4 + 1) * 4 =
  // 36.
  const auto* at = &a.frames[frame].rgba[(static_cast<std::size_t>(y) * a.width + x) * 4];
  return {at[0], at[1], at[2], at[3]};
}

const Bytes kRedPixel = {255, 0, 0, 255}, kGreenPixel = {0, 255, 0, 255},
            kBluePixel = {0, 0, 255, 255}, kNothing = {0, 0, 0, 0};

TEST(AnimatedGif, FramesAreComposedAtTheirOffsetsWithTransparency) {
  // A red screen, then a 2 x 2 blue patch at (1, 2) whose first pixel is transparent.
  auto animation = decode_gif_animation(gif({
      {0, 0, 4, 4, fill(16, kRed)},
      {1, 2, 2, 2, {kClear, kBlue, kBlue, kBlue}, DISPOSAL_UNSPECIFIED, 5, kClear},
  }));
  ASSERT_TRUE(animation) << animation.error();
  EXPECT_EQ(animation->width, 4);
  ASSERT_EQ(animation->frames.size(), 2u);
  EXPECT_EQ(pixel(*animation, 1, 1, 2), kRedPixel);  // transparent: the red shows through
  EXPECT_EQ(pixel(*animation, 1, 2, 2), kBluePixel);
  EXPECT_EQ(pixel(*animation, 1, 1, 3), kBluePixel);
  EXPECT_EQ(pixel(*animation, 1, 0, 0), kRedPixel);
  EXPECT_EQ(pixel(*animation, 1, 3, 3), kRedPixel);
  EXPECT_EQ(pixel(*animation, 0, 2, 2), kRedPixel);  // earlier frames keep their own pixels
}

TEST(AnimatedGif, DisposalModes) {
  // Frame 1 lays red over the top half; frame 2 puts green on (0, 0) with the mode under
  // test; frame 3 adds one blue pixel at (3, 3). What frame 3 shows at (0, 0) tells the mode.
  struct Case {
    const char* name;
    int disposal;
    Bytes at_origin;
    Bytes at_untouched;  // (2, 1): red, left alone by every mode
  } cases[] = {
      {"unspecified keeps", DISPOSAL_UNSPECIFIED, kGreenPixel, kRedPixel},
      {"do not dispose keeps", DISPOSE_DO_NOT, kGreenPixel, kRedPixel},
      {"background clears", DISPOSE_BACKGROUND, kNothing, kRedPixel},
      {"previous restores", DISPOSE_PREVIOUS, kRedPixel, kRedPixel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto animation = decode_gif_animation(gif({
        {0, 0, 4, 2, fill(8, kRed)},
        {0, 0, 1, 1, {kGreen}, c.disposal},
        {3, 3, 1, 1, {kBlue}},
    }));
    ASSERT_TRUE(animation) << animation.error();
    ASSERT_EQ(animation->frames.size(), 3u);
    EXPECT_EQ(pixel(*animation, 1, 0, 0), kGreenPixel);
    EXPECT_EQ(pixel(*animation, 2, 0, 0), c.at_origin);
    EXPECT_EQ(pixel(*animation, 2, 2, 1), c.at_untouched);
    EXPECT_EQ(pixel(*animation, 2, 3, 3), kBluePixel);
    EXPECT_EQ(pixel(*animation, 2, 0, 3), kNothing);  // never drawn
  }
}

TEST(AnimatedGif, FramePastTheScreenIsCut) {
  // Only (3, 3) of the 2 x 2 patch lies on the 4 x 4 screen; the rest is dropped.
  auto animation = decode_gif_animation(gif({{3, 3, 2, 2, fill(4, kGreen)}}));
  ASSERT_TRUE(animation) << animation.error();
  EXPECT_EQ(pixel(*animation, 0, 3, 3), kGreenPixel);
  EXPECT_EQ(pixel(*animation, 0, 2, 2), kNothing);
}

TEST(AnimatedGif, DelaysOfZeroAndOneAreClamped) {
  // Delays of 0 and 1 centiseconds become 100 ms; every other value is multiplied by 10, e.g. 8 cs
  // gives 80 ms.
  const std::pair<int, int> table[] = {{0, 100}, {1, 100}, {2, 20}, {8, 80}, {150, 1500}};
  for (auto [centiseconds, ms] : table) EXPECT_EQ(gif_delay_ms(centiseconds), ms) << centiseconds;
  auto animation =
      decode_gif_animation(gif({{0, 0, 1, 1, {kRed}, 0, 0}, {0, 0, 1, 1, {kRed}, 0, 7}}));
  ASSERT_TRUE(animation);
  EXPECT_EQ(animation->frames[0].delay_ms, 100);
  EXPECT_EQ(animation->frames[1].delay_ms, 70);
}

TEST(AnimatedGif, DamagedDataGivesNoImage) {
  const Bytes good = gif({{0, 0, 4, 4, fill(16, kRed)}});
  // Empty input, a cut-off header, a file missing its last 8 bytes, and a bare signature.
  const Bytes cases[] = {{},
                         Bytes(good.begin(), good.begin() + 10),
                         Bytes(good.begin(), good.end() - 8),
                         {'G', 'I', 'F', '8', '9', 'a'}};
  for (const Bytes& bytes : cases) {
    EXPECT_FALSE(decode_gif_animation(bytes)) << bytes.size();
    Fl_Anim_GIF_Image image("fixture", bytes);
    EXPECT_NE(image.fail(), 0);
    EXPECT_FALSE(image.start());
  }
  // A file that cannot be found also leaves the image failed.
  EXPECT_NE(Fl_Anim_GIF_Image("images/missing.gif").fail(), 0);
}

TEST(AnimatedGif, PlayerTakesOverItsCanvasAndCycles) {
  const Bytes bytes = gif({{0, 0, 4, 4, fill(16, kRed)}, {0, 0, 4, 4, fill(16, kBlue)}});
  Fl_Box canvas(10, 10, 80, 80);
  {
    // By default the image makes itself the canvas's image, sizes the canvas to the GIF (4 wide)
    // and starts playing.
    Fl_Anim_GIF_Image image("fixture", bytes, &canvas);
    ASSERT_EQ(image.fail(), 0);
    EXPECT_EQ(canvas.image(), &image);
    EXPECT_EQ(canvas.w(), 4);
    EXPECT_TRUE(image.playing());
    EXPECT_EQ(image.frames(), 2);
    EXPECT_EQ(image.array[0], 255);
    EXPECT_TRUE(image.next());
    EXPECT_EQ(image.frame(), 1);
    // Index 2 is the blue byte of the first RGBA pixel, set once next() has moved on to frame 1.
    EXPECT_EQ(image.array[2], 255);  // blue now
    EXPECT_TRUE(image.next());
    EXPECT_EQ(image.frame(), 0);
    // Detached before the image goes out of scope, so the canvas keeps no pointer to a destroyed
    // image.
    canvas.image(nullptr);
  }
  Fl_Box other(0, 0, 80, 80);
  // The flags together leave the image stopped, the canvas at its 80 width and without an image.
  Fl_Anim_GIF_Image held("fixture", bytes, &other,
                         Fl_Anim_GIF_Image::DONT_START | Fl_Anim_GIF_Image::DONT_RESIZE_CANVAS |
                             Fl_Anim_GIF_Image::DONT_SET_AS_IMAGE);
  EXPECT_FALSE(held.playing());
  EXPECT_EQ(other.w(), 80);
  EXPECT_EQ(other.image(), nullptr);
}

TEST(AnimatedGif, ShippedLoadingAnimation) {
  auto animation = load_gif_animation("images/loading2.gif");
  ASSERT_TRUE(animation) << animation.error();
  EXPECT_EQ(animation->width, 80);
  EXPECT_EQ(animation->height, 80);
  EXPECT_GT(animation->frames.size(), 1u);
}

}  // namespace
}  // namespace brevalink
