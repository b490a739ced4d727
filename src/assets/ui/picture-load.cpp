#include "assets/ui/picture-load.hpp"

#include <FL/Fl.H>
#include <png.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

namespace brevalink {
namespace {

void say_nothing(const char*, ...) {}

// The toolkit's own PNG reader leaves libpng's default handlers in place, which write
// every error ("libpng error: Read Error" for a file cut short) to standard error. libpng's
// simplified reader keeps its errors and warnings in the image record instead.
class PngReading {
 public:
  PngReading() { image_.version = PNG_IMAGE_VERSION; }
  ~PngReading() { png_image_free(&image_); }
  PngReading(const PngReading&) = delete;
  PngReading& operator=(const PngReading&) = delete;

  std::unique_ptr<Fl_RGB_Image> read(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || !png_image_begin_read_from_memory(&image_, bytes.data(), bytes.size()))
      return nullptr;
    if (image_.width == 0 || image_.height == 0 ||
        image_.width > static_cast<png_uint_32>(std::numeric_limits<int>::max() / 4) ||
        image_.height > static_cast<png_uint_32>(std::numeric_limits<int>::max()))
      return nullptr;
    // Without a gamma chunk, 16-bit samples hold the same encoding as 8-bit ones, as the
    // toolkit reads them; the reader would take them as linear and lighten them.
    image_.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    const bool alpha = (image_.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image_.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const std::size_t depth = alpha ? 4 : 3;
    const std::size_t line = depth * image_.width;
    if (image_.height > std::numeric_limits<std::size_t>::max() / line) return nullptr;
    std::unique_ptr<uchar[]> pixels(new (std::nothrow) uchar[line * image_.height]);
    if (!pixels || !png_image_finish_read(&image_, nullptr, pixels.get(),
                                          static_cast<png_int_32>(line), nullptr))
      return nullptr;
    auto picture =
        std::make_unique<Fl_RGB_Image>(pixels.get(), static_cast<int>(image_.width),
                                       static_cast<int>(image_.height), static_cast<int>(depth));
    picture->alloc_array = 1;  // the picture deletes the pixels from here on
    pixels.release();
    return picture;
  }

 private:
  png_image image_{};
};

}  // namespace

QuietToolkit::QuietToolkit() : warning_(Fl::warning), error_(Fl::error) {
  Fl::warning = say_nothing;
  Fl::error = say_nothing;
}

QuietToolkit::~QuietToolkit() {
  Fl::warning = warning_;
  Fl::error = error_;
}

std::unique_ptr<Fl_RGB_Image> decode_png_picture(std::span<const std::uint8_t> bytes) {
  return PngReading().read(bytes);
}

std::unique_ptr<Fl_RGB_Image> load_png_picture(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  if (in.bad()) return nullptr;
  return decode_png_picture(bytes);
}

}  // namespace brevalink
