#include "assets/ui/picture-load.hpp"

#include <FL/Fl.H>

#include <algorithm>
#include <array>
#include <fstream>

namespace brevalink {
namespace {

void say_nothing(const char*, ...) {}

// libpng reports a wrong signature on standard error itself, so that case is caught first.
bool has_png_signature(const char* path) {
  constexpr std::array<unsigned char, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::array<char, 8> head{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(head.data(), head.size())) return false;
  return std::equal(signature.begin(), signature.end(), head.begin(),
                    [](unsigned char s, char h) { return s == static_cast<unsigned char>(h); });
}

}  // namespace

QuietToolkit::QuietToolkit() : warning_(Fl::warning), error_(Fl::error) {
  Fl::warning = say_nothing;
  Fl::error = say_nothing;
}

QuietToolkit::~QuietToolkit() {
  Fl::warning = warning_;
  Fl::error = error_;
}

std::unique_ptr<Fl_PNG_Image> load_png_picture(const char* path) {
  if (!has_png_signature(path)) return nullptr;
  QuietToolkit quiet;
  auto picture = std::make_unique<Fl_PNG_Image>(path);
  if (picture->fail() || picture->w() <= 0 || picture->h() <= 0) return nullptr;
  return picture;
}

}  // namespace brevalink
