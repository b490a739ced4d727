#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "assets/tray-icons.hpp"
#include "assets/ui/ico-image.hpp"

namespace brevalink {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// One BMP entry: the 40-byte header, then the palette, pixel rows and mask rows as given.
Bytes bmp(int width, int height, int bits, const Bytes& rest) {
  Bytes b;
  put32(b, 40);
  put32(b, static_cast<std::uint32_t>(width));
  put32(b, static_cast<std::uint32_t>(height * 2));
  put16(b, 1);
  put16(b, static_cast<unsigned>(bits));
  for (int i = 0; i < 6; ++i) put32(b, 0);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

struct Entry {
  int width, height, bits;
  Bytes data;
};

Bytes ico(const std::vector<Entry>& entries) {
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, static_cast<unsigned>(entries.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const Entry& e : entries) {
    b.push_back(std::uint8_t(e.width));
    b.push_back(std::uint8_t(e.height));
    b.push_back(0);
    b.push_back(0);
    put16(b, 1);
    put16(b, static_cast<unsigned>(e.bits));
    put32(b, static_cast<std::uint32_t>(e.data.size()));
    put32(b, offset);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const Entry& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
  return b;
}

Bytes pixel(const IcoPicture& p, int x, int y) {
  const auto* at = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
  return {at[0], at[1], at[2], at[3]};
}

// 2 x 2, 1 bit: palette black, white; top row "white black", bottom row "black white";
// the mask hides the bottom-left pixel. Rows are stored bottom-up, 4 bytes each.
const Bytes kOneBit = bmp(2, 2, 1, {0,    0, 0, 0, 255,  255, 255, 0,    // palette
                                    0x40, 0, 0, 0, 0x80, 0,   0,   0,    // bottom, top
                                    0x80, 0, 0, 0, 0x00, 0,   0,   0});  // mask bottom, top

TEST(IcoReader, OneBitEntryUsesPaletteRowOrderAndMask) {
  auto picture = decode_ico(ico({{2, 2, 1, kOneBit}}));
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, 2);
  EXPECT_EQ(picture->height, 2);
  EXPECT_EQ(pixel(*picture, 0, 0), (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*picture, 1, 0), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*picture, 0, 1), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(pixel(*picture, 1, 1), (Bytes{255, 255, 255, 255}));
}

TEST(IcoReader, DeeperBmpEntries) {
  // 4 bit, 3 x 1: indices 1, 2, 0 in one padded row; nothing masked.
  Bytes four_palette(16 * 4, 0);
  four_palette[4 + 2] = 200;  // index 1: red (BGRA order)
  four_palette[8 + 1] = 100;  // index 2: green
  Bytes four = four_palette;
  four.insert(four.end(), {0x12, 0x00, 0, 0, 0, 0, 0, 0});
  // 24 bit, 3 x 1: BGR triples, the row padded to 12 bytes; the mask hides the middle.
  const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0x40, 0, 0, 0};
  // 32 bit with alpha: the mask is ignored.
  const Bytes argb = {10, 20, 30, 128, 40, 50, 60, 0, 0, 0, 0, 0, 0xff, 0, 0, 0};
  // 32 bit with no alpha at all: made by tools that relied on the mask.
  const Bytes no_alpha = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 0x20, 0, 0, 0};
  // 8 bit with a short palette (two colours used).
  Bytes eight = bmp(3, 1, 8, {9, 9, 9, 0, 1, 2, 3, 0, 1, 0, 1, 0, 0x00, 0, 0, 0});
  eight[32] = 2;  // biClrUsed

  struct Case {
    const char* name;
    Bytes entry;
    int width, bits;
    std::vector<Bytes> pixels;
  } cases[] = {
      {"4 bit", bmp(3, 1, 4, four), 3, 4, {{200, 0, 0, 255}, {0, 100, 0, 255}, {0, 0, 0, 255}}},
      {"24 bit", bmp(3, 1, 24, rgb), 3, 24, {{3, 2, 1, 255}, {6, 5, 4, 0}, {9, 8, 7, 255}}},
      {"32 bit alpha", bmp(2, 1, 32, argb), 2, 32, {{30, 20, 10, 128}, {60, 50, 40, 0}}},
      {"32 bit mask",
       bmp(3, 1, 32, no_alpha),
       3,
       32,
       {{30, 20, 10, 255}, {60, 50, 40, 255}, {90, 80, 70, 0}}},
      {"8 bit", eight, 3, 8, {{3, 2, 1, 255}, {9, 9, 9, 255}, {3, 2, 1, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = decode_ico(ico({{c.width, 1, c.bits, c.entry}}));
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_EQ(picture->width, c.width);
    ASSERT_EQ(picture->height, 1);
    for (int x = 0; x < c.width; ++x) EXPECT_EQ(pixel(*picture, x, 0), c.pixels[x]) << x;
  }
}

// 2 x 1 RGBA: opaque red, then blue at half alpha.
const Bytes kPng = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,
                    0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00,
                    0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00,
                    0x42, 0x0d, 0x00, 0x0f, 0x7a, 0x03, 0x7e, 0x77, 0xe9, 0x7f, 0x97, 0x00,
                    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST(IcoReader, PngEntryAndEntryChoice) {
  const Bytes file = ico({{2, 2, 1, kOneBit}, {2, 1, 32, kPng}});
  auto by_id = decode_ico(file, 1);
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_EQ(by_id->width, 2);
  EXPECT_EQ(by_id->height, 1);
  EXPECT_EQ(pixel(*by_id, 0, 0), (Bytes{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*by_id, 1, 0), (Bytes{0, 0, 255, 128}));
  // Without an id the largest entry wins; with equal sizes the deeper one.
  EXPECT_EQ(decode_ico(file)->height, 2);
  EXPECT_EQ(decode_ico(ico({{2, 1, 24, bmp(2, 1, 24, {1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0})},
                            {2, 1, 32, kPng}}))
                ->rgba[0],
            255);
  EXPECT_FALSE(decode_ico(file, 2));
}

TEST(IcoReader, DamagedFilesGiveNoImage) {
  const Bytes good = ico({{2, 2, 1, kOneBit}});
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
  // The directory agrees with the shortened entry, so the entry itself is found short.
  auto short_entry = [](std::size_t size) {
    return ico({{2, 2, 1, Bytes(kOneBit.begin(), kOneBit.begin() + size)}});
  };
  Bytes eight_no_mask = bmp(1, 1, 8, Bytes(256 * 4 + 4, 0));  // pixels but no mask
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"header only", cut(6)},
      {"cursor, not icon", with(2, 2)},
      {"no entries", with(4, 0)},
      {"directory cut", cut(12)},
      {"offset past the end", with(18, 0xff)},
      {"size past the end", with(15, 0x10)},
      {"file cut inside the entry", cut(good.size() - 1)},
      {"bitmap header cut", short_entry(20)},
      {"palette cut", short_entry(44)},
      {"pixels cut", short_entry(40 + 8 + 6)},
      {"mask cut", short_entry(kOneBit.size() - 1)},
      {"no mask, 8 bit", ico({{1, 1, 8, eight_no_mask}})},
      {"PNG cut", ico({{2, 1, 32, Bytes(kPng.begin(), kPng.begin() + 40)}})},
      {"unknown depth", ico({{1, 1, 16, bmp(1, 1, 16, Bytes(8, 0))}})},
      {"zero width", ico({{1, 1, 32, bmp(0, 1, 32, Bytes(8, 0))}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_ico(c.bytes));
    Fl_ICO_Image image("fixture", -1, c.bytes.data(), c.bytes.size());
    EXPECT_NE(image.fail(), 0);
  }
}

TEST(IcoReader, ToolkitImageFromFileAndShippedIcons) {
  Fl_ICO_Image logo("images/logo.ico");
  ASSERT_EQ(logo.fail(), 0);
  EXPECT_EQ(logo.w(), 48);
  EXPECT_EQ(logo.d(), 4);
  EXPECT_NE(Fl_ICO_Image("images/missing.ico").fail(), 0);

  struct Case {
    const std::uint8_t* data;
    std::size_t size;
    int width;
  } icons[] = {{active_icon.data(), active_icon.size(), 29},
               {inactive_icon.data(), inactive_icon.size(), 32}};
  for (const Case& icon : icons) {
    auto picture = decode_ico({icon.data, icon.size});
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, icon.width);
    EXPECT_EQ(picture->height, 32);
    EXPECT_EQ(icon.data[22 + 14], 32) << "bits per pixel";
  }
}

}  // namespace
}  // namespace brevalink
