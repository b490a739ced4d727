// Reading the program's pictures without a word on failure: a missing or broken file is
// an expected outcome that the caller handles (no icon, no window).
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <cstdint>
#include <memory>
#include <span>

namespace brevalink {

// Silences the toolkit's warning and error lines for a scope.
class QuietToolkit {
 public:
  QuietToolkit();
  ~QuietToolkit();
  QuietToolkit(const QuietToolkit&) = delete;
  QuietToolkit& operator=(const QuietToolkit&) = delete;

 private:
  void (*warning_)(const char*, ...);
  void (*error_)(const char*, ...);
};

// Nothing unless the file is a readable PNG with a picture in it. The picture is RGB, or
// RGBA when the file has transparency.
std::unique_ptr<Fl_RGB_Image> load_png_picture(const char* path);

// The same for PNG bytes in memory.
std::unique_ptr<Fl_RGB_Image> decode_png_picture(std::span<const std::uint8_t> bytes);

}  // namespace brevalink
