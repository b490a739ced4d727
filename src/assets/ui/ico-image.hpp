// ICO files (FLTK 1.3 has no reader): the directory, PNG entries and BMP entries of 1, 4,
// 8, 24 and 32 bits with their AND mask, decoded to straight RGBA.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace brevalink {

// Straight (not premultiplied) RGBA, rows top-down, 4 bytes per pixel.
struct IcoPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes the entry with `id` (its place in the directory), or with -1 the largest entry,
// the deepest one among equals. Any structure that does not fit the bytes is an error.
std::expected<IcoPicture, std::string> decode_ico(std::span<const std::uint8_t> bytes, int id = -1);

// The toolkit image of an ICO file or buffer; fail() is non-zero when it cannot be
// decoded. Depth 4 (RGBA).
class Fl_ICO_Image : public Fl_RGB_Image {
 public:
  explicit Fl_ICO_Image(const char* filename, int id = -1, const std::uint8_t* data = nullptr,
                        std::size_t datasize = 0);
};

}  // namespace brevalink
