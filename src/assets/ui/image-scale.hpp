// FLTK 1.3's Fl_Image has no scale(): the target size that a proportional or stretched
// scale gives, and a bilinear copy at that size.
#pragma once

#include <FL/Fl_Image.H>

#include <memory>

namespace brevalink {

struct ImageSize {
  int width = 0;
  int height = 0;
  bool operator==(const ImageSize&) const = default;
};

// Proportional: the largest size of the image's shape inside the box, never larger than
// the image itself unless can_expand. Otherwise the box's size, taken only when it makes
// the image smaller in both directions or can_expand allows it to grow.
ImageSize scale_size(ImageSize image, ImageSize box, bool proportional, bool can_expand);

// A new image of the scaled size; RGB images are resampled bilinearly, other kinds with
// their own copy(). Nothing for an empty image.
std::unique_ptr<Fl_Image> scale_image(Fl_Image& image, int width, int height,
                                      bool proportional = true, bool can_expand = false);

}  // namespace brevalink
