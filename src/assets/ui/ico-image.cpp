#include "assets/ui/ico-image.hpp"

#include "assets/ui/picture-load.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace brevalink {
namespace {

constexpr std::size_t kDirectoryHeader = 6;
constexpr std::size_t kDirectoryEntry = 16;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

struct Entry {
  int width;  // 0 in the directory means 256
  int height;
  int bits;
  std::uint32_t size;
  std::uint32_t offset;
};

std::expected<IcoPicture, std::string> decode_png(std::span<const std::uint8_t> data) {
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::unexpected("ICO entry too large");
  std::unique_ptr<Fl_RGB_Image> decoded = decode_png_picture(data);
  if (!decoded || !decoded->array) return std::unexpected("ICO PNG entry cannot be decoded");
  const Fl_RGB_Image& png = *decoded;
  IcoPicture picture{png.w(), png.h(), {}};
  const int depth = png.d();
  const int line = png.ld() ? png.ld() : png.w() * depth;
  picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* in = png.array + static_cast<std::size_t>(y) * line + x * depth;
      std::uint8_t* out = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
      const bool gray = depth < 3;
      out[0] = in[0];
      out[1] = gray ? in[0] : in[1];
      out[2] = gray ? in[0] : in[2];
      out[3] = depth == 2 ? in[1] : depth == 4 ? in[3] : 255;
    }
  }
  return picture;
}

std::expected<IcoPicture, std::string> decode_bmp(std::span<const std::uint8_t> data) {
  if (data.size() < 40) return std::unexpected("ICO BMP header truncated");
  const std::uint32_t header_size = u32(data, 0);
  const auto width = static_cast<std::int32_t>(u32(data, 4));
  // The height counts the colour rows and the mask rows.
  const auto double_height = static_cast<std::int32_t>(u32(data, 8));
  const int bits = u16(data, 14);
  const std::uint32_t compression = u32(data, 16);
  std::uint32_t colours_used = u32(data, 32);
  if (header_size < 40 || header_size > data.size())
    return std::unexpected("ICO BMP header truncated");
  if (width <= 0 || width > 1024 || double_height <= 0 || double_height > 2048)
    return std::unexpected("ICO BMP size out of range");
  // BI_RGB, or BI_BITFIELDS with the usual masks on 32-bit entries.
  if (compression != 0 && !(compression == 3 && bits == 32))
    return std::unexpected("ICO BMP compression not supported");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    return std::unexpected("ICO BMP bit depth not supported");
  const int height = double_height / 2;
  if (height <= 0) return std::unexpected("ICO BMP size out of range");

  std::size_t at = header_size;
  if (compression == 3 && header_size == 40) at += 12;  // the three masks follow
  std::vector<std::uint32_t> palette;
  if (bits <= 8) {
    const std::uint32_t full = 1u << bits;
    if (colours_used == 0 || colours_used > full) colours_used = full;
    if (at + colours_used * 4 > data.size()) return std::unexpected("ICO BMP palette truncated");
    for (std::uint32_t i = 0; i < colours_used; ++i) palette.push_back(u32(data, at + i * 4));
    at += colours_used * 4;
  }
  const std::size_t colour_stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
  const std::size_t mask_stride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
  const std::size_t colour_at = at;
  const std::size_t mask_at = colour_at + colour_stride * height;
  if (mask_at > data.size()) return std::unexpected("ICO BMP pixels truncated");
  const bool has_mask = mask_at + mask_stride * height <= data.size();
  // A 32-bit entry carries its own alpha; the others need the mask.
  if (!has_mask && bits != 32) return std::unexpected("ICO BMP mask truncated");

  IcoPicture picture{width, height, {}};
  picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  bool any_alpha = false;
  for (int row = 0; row < height; ++row) {
    const int y = height - 1 - row;  // rows are stored bottom-up
    const std::uint8_t* line = data.data() + colour_at + colour_stride * row;
    for (int x = 0; x < width; ++x) {
      std::uint8_t* out = &picture.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      if (bits == 32 || bits == 24) {
        const std::uint8_t* px = line + x * (bits / 8);
        out[0] = px[2];
        out[1] = px[1];
        out[2] = px[0];
        out[3] = bits == 32 ? px[3] : 255;
        if (bits == 32 && px[3] != 0) any_alpha = true;
      } else {
        const std::size_t bit = static_cast<std::size_t>(x) * bits;
        const int shift = 8 - bits - static_cast<int>(bit % 8);
        const std::uint32_t index = (line[bit / 8] >> shift) & ((1u << bits) - 1);
        const std::uint32_t colour = index < palette.size() ? palette[index] : 0;
        out[0] = static_cast<std::uint8_t>(colour >> 16);
        out[1] = static_cast<std::uint8_t>(colour >> 8);
        out[2] = static_cast<std::uint8_t>(colour);
        out[3] = 255;
      }
    }
  }
  // Entries of 32 bits whose alpha is all zero come from tools that relied on the mask.
  const bool use_mask = has_mask && (bits != 32 || !any_alpha);
  if (use_mask) {
    for (int row = 0; row < height; ++row) {
      const int y = height - 1 - row;
      const std::uint8_t* line = data.data() + mask_at + mask_stride * row;
      for (int x = 0; x < width; ++x) {
        const bool transparent = (line[x / 8] >> (7 - x % 8)) & 1;
        picture.rgba[(static_cast<std::size_t>(y) * width + x) * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return picture;
}

}  // namespace

std::expected<IcoPicture, std::string> decode_ico(std::span<const std::uint8_t> bytes, int id) {
  if (bytes.size() < kDirectoryHeader) return std::unexpected("ICO header truncated");
  if (u16(bytes, 0) != 0 || u16(bytes, 2) != 1) return std::unexpected("not an ICO file");
  const std::size_t count = u16(bytes, 4);
  if (count == 0) return std::unexpected("ICO file has no image");
  if (kDirectoryHeader + count * kDirectoryEntry > bytes.size())
    return std::unexpected("ICO directory truncated");
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kDirectoryHeader + i * kDirectoryEntry;
    entries.push_back(Entry{bytes[at] ? bytes[at] : 256, bytes[at + 1] ? bytes[at + 1] : 256,
                            u16(bytes, at + 6), u32(bytes, at + 8), u32(bytes, at + 12)});
  }
  std::size_t chosen = 0;
  if (id >= 0) {
    if (static_cast<std::size_t>(id) >= count) return std::unexpected("ICO image id out of range");
    chosen = static_cast<std::size_t>(id);
  } else {
    for (std::size_t i = 1; i < count; ++i) {
      const auto area = [](const Entry& e) { return e.width * e.height; };
      if (area(entries[i]) > area(entries[chosen]) ||
          (area(entries[i]) == area(entries[chosen]) && entries[i].bits > entries[chosen].bits))
        chosen = i;
    }
  }
  const Entry& entry = entries[chosen];
  if (entry.offset >= bytes.size() || entry.size > bytes.size() - entry.offset)
    return std::unexpected("ICO image lies outside the file");
  const auto data = bytes.subspan(entry.offset, entry.size);
  if (data.size() >= sizeof kPngSignature &&
      std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0)
    return decode_png(data);
  return decode_bmp(data);
}

Fl_ICO_Image::Fl_ICO_Image(const char* filename, int id, const std::uint8_t* data,
                           std::size_t datasize)
    : Fl_RGB_Image(nullptr, 0, 0, 4) {
  std::vector<std::uint8_t> file;
  std::span<const std::uint8_t> bytes;
  if (data) {
    bytes = {data, datasize};
  } else {
    std::ifstream in(filename ? filename : "", std::ios::binary);
    if (!in) {
      ld(ERR_FILE_ACCESS);
      return;
    }
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bytes = file;
  }
  auto picture = decode_ico(bytes, id);
  if (!picture) {
    ld(ERR_FORMAT);
    return;
  }
  auto* pixels = new uchar[picture->rgba.size()];
  std::copy(picture->rgba.begin(), picture->rgba.end(), pixels);
  array = pixels;
  alloc_array = 1;
  w(picture->width);
  h(picture->height);
  d(4);
  ld(0);
}

}  // namespace brevalink
