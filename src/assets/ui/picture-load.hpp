// Reading the program's pictures without a word on failure: a missing or broken file is
// an expected outcome that the caller handles (no icon, no window).
#pragma once

#include <FL/Fl_PNG_Image.H>

#include <memory>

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

// Nothing unless the file is a readable PNG with a picture in it.
std::unique_ptr<Fl_PNG_Image> load_png_picture(const char* path);

}  // namespace brevalink
