/*
 * Works out the size a scaled image should take and makes a new image at that size. scale_image
 * asks scale_size for the target, then resamples RGB images that have pixel data of depth 1 to 4
 * through bilinear_copy, and hands every other image to its own copy(). The caller owns the
 * returned image.
 */
#include "assets/ui/image-scale.hpp"

#include <FL/Fl_RGB_Image.H>

#include <algorithm>
#include <cmath>
#include <vector>

namespace brevalink {
namespace {

// Samples in premultiplied alpha so transparent neighbours do not darken the edges.
std::unique_ptr<Fl_Image> bilinear_copy(const Fl_RGB_Image& source, int width, int height) {
  const int sw = source.w();
  const int sh = source.h();
  const int depth = source.d();
  // A row stride of 0 means the rows are packed, w() times d() bytes apart.
  const int line = source.ld() ? source.ld() : sw * depth;
  const bool alpha = depth == 2 || depth == 4;
  const int colours = alpha ? depth - 1 : depth;
  auto* out = new uchar[static_cast<std::size_t>(width) * height * depth];
  auto at = [&](int x, int y) {
    return source.array + static_cast<std::size_t>(y) * line + x * depth;
  };
  for (int y = 0; y < height; ++y) {
    const double fy = std::clamp((y + 0.5) * sh / height - 0.5, 0.0, sh - 1.0);
    const int y0 = static_cast<int>(fy);
    const int y1 = std::min(y0 + 1, sh - 1);
    const double ty = fy - y0;
    for (int x = 0; x < width; ++x) {
      // Maps the centre of each output pixel back into the source and clamps at the borders;
      // halving 40 columns to 20 puts output column 0 at 0.5, so x0 is 0, x1 is 1 and tx is 0.5.
      const double fx = std::clamp((x + 0.5) * sw / width - 0.5, 0.0, sw - 1.0);
      const int x0 = static_cast<int>(fx);
      const int x1 = std::min(x0 + 1, sw - 1);
      const double tx = fx - x0;
      const uchar* p[4] = {at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1)};
      const double wgt[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
      double a = 0;
      double c[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        // Colours are weighted by their alpha and divided by the summed alpha afterwards: opaque
        // red beside a fully transparent black pixel at equal weights gives a of 0.5 and a red sum
        // of 127.5, so red comes back as 255 with alpha 128.
        const double pa = alpha ? p[k][depth - 1] / 255.0 : 1.0;
        a += wgt[k] * pa;
        for (int ch = 0; ch < colours; ++ch) c[ch] += wgt[k] * pa * p[k][ch];
      }
      uchar* o = out + (static_cast<std::size_t>(y) * width + x) * depth;
      for (int ch = 0; ch < colours; ++ch)
        o[ch] = static_cast<uchar>(std::lround(a > 0 ? std::clamp(c[ch] / a, 0.0, 255.0) : 0.0));
      if (alpha) o[depth - 1] = static_cast<uchar>(std::lround(a * 255));
    }
  }
  auto image = std::make_unique<Fl_RGB_Image>(out, width, height, depth);
  // The new image owns `out` from here and deletes it with itself.
  image->alloc_array = 1;
  return image;
}

}  // namespace

ImageSize scale_size(ImageSize image, ImageSize box, bool proportional, bool can_expand) {
  // Any empty size gives the image's own size back unchanged.
  if (image.width <= 0 || image.height <= 0 || box.width <= 0 || box.height <= 0) return image;
  if (!proportional) {
    // An image of 100 by 80 in a box of 150 by 50 stays 100 by 80 without can_expand, since its
    // width would grow.
    if (can_expand || (box.width <= image.width && box.height <= image.height)) return box;
    return image;
  }
  // The smaller ratio makes both sides fit: 200 by 100 in a 20 by 20 box gives 0.1, so 20 by 10.
  double factor = std::min(static_cast<double>(box.width) / image.width,
                           static_cast<double>(box.height) / image.height);
  if (factor > 1 && !can_expand) factor = 1;
  // Each side is at least 1, so 1000 by 1 into a 10 by 10 box gives 10 by 1 rather than a zero
  // height.
  return {std::max(1, static_cast<int>(std::lround(image.width * factor))),
          std::max(1, static_cast<int>(std::lround(image.height * factor)))};
}

std::unique_ptr<Fl_Image> scale_image(Fl_Image& image, int width, int height, bool proportional,
                                      bool can_expand) {
  if (image.w() <= 0 || image.h() <= 0) return nullptr;
  const ImageSize size =
      scale_size({image.w(), image.h()}, {width, height}, proportional, can_expand);
  auto* rgb = dynamic_cast<Fl_RGB_Image*>(&image);
  if (rgb && rgb->array && rgb->d() >= 1 && rgb->d() <= 4)
    return bilinear_copy(*rgb, size.width, size.height);
  // copy() returns a new image, which the unique_ptr takes over.
  return std::unique_ptr<Fl_Image>(image.copy(size.width, size.height));
}

}  // namespace brevalink
