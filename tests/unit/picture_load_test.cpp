#include "assets/ui/picture-load.hpp"

#include <FL/Fl_PNG_Image.H>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace brevalink {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The PNG entry of the shipped window icon (the ICO directory: 6 bytes, then 16 per entry
// with the size at 8 and the offset at 12).
std::vector<std::uint8_t> png_entry_of_the_icon() {
  const auto ico = bytes_of(testing::read_file(fs::path(BREVALINK_SOURCE_DIR) / "images/logo.ico"));
  auto u32 = [&](std::size_t at) {
    return ico[at] | ico[at + 1] << 8 | ico[at + 2] << 16 |
           static_cast<std::uint32_t>(ico[at + 3]) << 24;
  };
  for (std::size_t entry = 6; entry + 16 <= ico.size() && entry < 6 + 16u * (ico[4] | ico[5] << 8);
       entry += 16) {
    const std::uint32_t size = u32(entry + 8), offset = u32(entry + 12);
    if (offset + size <= ico.size() && std::memcmp(&ico[offset], "\x89PNG", 4) == 0)
      return std::vector<std::uint8_t>(ico.begin() + offset, ico.begin() + offset + size);
  }
  return {};
}

// Red, green, blue and alpha of a pixel of a toolkit image of any depth.
std::array<int, 4> rgba_at(const Fl_RGB_Image& image, int x, int y) {
  const int d = image.d();
  const int line = image.ld() ? image.ld() : image.w() * d;
  const unsigned char* p = image.array + y * line + x * d;
  if (d < 3) return {p[0], p[0], p[0], d == 2 ? p[1] : 255};
  return {p[0], p[1], p[2], d == 4 ? p[3] : 255};
}

// Every shipped picture (all 16-bit RGBA) comes out as the toolkit's own reader gives it,
// but for the rounding of 16 to 8 bits.
TEST(PictureLoad, GivesTheToolkitReadersPixels) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> pictures;
  for (const auto& file : fs::directory_iterator(fs::path(BREVALINK_SOURCE_DIR) / "images"))
    if (file.path().extension() == ".png")
      pictures.emplace_back(file.path().filename().string(),
                            bytes_of(testing::read_file(file.path())));
  pictures.emplace_back("logo.ico PNG entry", png_entry_of_the_icon());
  ASSERT_GE(pictures.size(), 8u);
  for (const auto& [name, bytes] : pictures) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(bytes.empty());
    Fl_PNG_Image expected(nullptr, bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(expected.fail(), 0);
    auto picture = decode_png_picture(bytes);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->w(), expected.w());
    ASSERT_EQ(picture->h(), expected.h());
    int worst = 0;
    for (int y = 0; y < picture->h(); ++y)
      for (int x = 0; x < picture->w(); ++x) {
        const auto got = rgba_at(*picture, x, y), want = rgba_at(expected, x, y);
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(got[c] - want[c]));
      }
    EXPECT_LE(worst, 1);
  }
}

// A PNG cut short anywhere gives no picture and not a word on standard error; so do other
// bytes and a missing file.
TEST(PictureLoad, DamagedOrMissingPicturesAreRefusedSilently) {
  const auto whole =
      bytes_of(testing::read_file(fs::path(BREVALINK_SOURCE_DIR) / "images/success-icon.png"));
  ASSERT_GT(whole.size(), 100u);
  ::testing::internal::CaptureStderr();
  for (std::size_t length = 0; length < whole.size(); ++length) {
    auto picture = decode_png_picture(std::span(whole.data(), length));
    if (length < whole.size() - 12) {
      EXPECT_FALSE(picture) << length;  // cut before IEND
    }
  }
  const std::uint8_t text[] = "not a picture";
  EXPECT_FALSE(decode_png_picture(text));
  EXPECT_FALSE(load_png_picture("/nonexistent/picture.png"));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace brevalink
