#include "assets/ui/anim-gif-image.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace brevalink {
namespace {

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

int read_bytes(GifFileType* gif, GifByteType* out, int wanted) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)),
                                              reader->bytes.size() - reader->at);
  if (n > 0) std::memcpy(out, reader->bytes.data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

std::string fmt_gif_error(int code) {
  const char* text = GifErrorString(code);
  return std::string("GIF cannot be decoded: ") + (text ? text : "unknown error");
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

}  // namespace

int gif_delay_ms(int centiseconds) { return centiseconds <= 1 ? 100 : centiseconds * 10; }

std::expected<GifAnimation, std::string> decode_gif_animation(std::span<const std::uint8_t> bytes) {
  Reader reader{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, read_bytes, &error));
  if (!gif) return std::unexpected(fmt_gif_error(error));
  if (DGifSlurp(gif.get()) != GIF_OK) return std::unexpected(fmt_gif_error(gif->Error));
  const int width = gif->SWidth;
  const int height = gif->SHeight;
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || gif->ImageCount <= 0)
    return std::unexpected("GIF has no image");

  GifAnimation animation{width, height, {}};
  std::vector<std::uint8_t> screen(static_cast<std::size_t>(width) * height * 4, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    DGifSavedExtensionToGCB(gif.get(), i, &control);
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    if (!map || !image.RasterBits) return std::unexpected("GIF frame without colours");

    const std::vector<std::uint8_t> before = screen;
    const GifImageDesc& d = image.ImageDesc;
    // Frames that reach past the logical screen are cut at its edge.
    const int left = std::max(0, d.Left), top = std::max(0, d.Top);
    const int right = std::min(width, d.Left + d.Width),
              bottom = std::min(height, d.Top + d.Height);
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        const int index =
            image.RasterBits[static_cast<std::size_t>(y - d.Top) * d.Width + (x - d.Left)];
        if (index == control.TransparentColor) continue;
        std::uint8_t* out = &screen[(static_cast<std::size_t>(y) * width + x) * 4];
        if (index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        out[0] = c.Red;
        out[1] = c.Green;
        out[2] = c.Blue;
        out[3] = 255;
      }
    }
    animation.frames.push_back(GifFrame{screen, gif_delay_ms(control.DelayTime)});

    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      // The background shows through: transparent, as browsers show it.
      for (int y = top; y < bottom; ++y)
        std::fill_n(&screen[(static_cast<std::size_t>(y) * width + left) * 4],
                    static_cast<std::size_t>(std::max(0, right - left)) * 4, std::uint8_t{0});
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
      screen = before;
    }
  }
  return animation;
}

std::expected<GifAnimation, std::string> load_gif_animation(const char* filename) {
  std::ifstream in(filename ? filename : "", std::ios::binary);
  if (!in) return std::unexpected(std::string("GIF file cannot be read"));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  return decode_gif_animation(bytes);
}

Fl_Anim_GIF_Image::Fl_Anim_GIF_Image(const char* filename, Fl_Widget* canvas, unsigned short flags)
    : Fl_RGB_Image(nullptr, 0, 0, 4), canvas_(canvas) {
  adopt(load_gif_animation(filename), flags);
}

Fl_Anim_GIF_Image::Fl_Anim_GIF_Image(const char*, std::span<const std::uint8_t> data,
                                     Fl_Widget* canvas, unsigned short flags)
    : Fl_RGB_Image(nullptr, 0, 0, 4), canvas_(canvas) {
  adopt(decode_gif_animation(data), flags);
}

Fl_Anim_GIF_Image::~Fl_Anim_GIF_Image() {
  Fl::remove_timeout(on_timeout, this);
  array = nullptr;  // the frames own the pixels
}

void Fl_Anim_GIF_Image::adopt(std::expected<GifAnimation, std::string> animation,
                              unsigned short flags) {
  if (!animation) {
    ld(ERR_FORMAT);
    return;
  }
  w(animation->width);
  h(animation->height);
  d(4);
  for (GifFrame& frame : animation->frames) {
    pixels_.push_back(std::move(frame.rgba));
    delays_.push_back(frame.delay_ms);
    frames_.push_back(std::make_unique<Fl_RGB_Image>(pixels_.back().data(), w(), h(), 4));
  }
  show_frame(0);
  if (canvas_) {
    if (!(flags & DONT_RESIZE_CANVAS)) canvas_->size(w(), h());
    if (!(flags & DONT_SET_AS_IMAGE)) canvas_->image(this);
  }
  if (!(flags & DONT_START)) start();
}

int Fl_Anim_GIF_Image::delay(int frame) const {
  return frame >= 0 && frame < frames() ? delays_[static_cast<std::size_t>(frame)] : 0;
}

bool Fl_Anim_GIF_Image::start() {
  if (frames() < 2) return false;
  Fl::remove_timeout(on_timeout, this);
  Fl::add_timeout(delay(current_) / 1000.0, on_timeout, this);
  playing_ = true;
  return true;
}

bool Fl_Anim_GIF_Image::stop() {
  Fl::remove_timeout(on_timeout, this);
  const bool was = playing_;
  playing_ = false;
  return was;
}

bool Fl_Anim_GIF_Image::next() {
  if (frames() < 2) return false;
  show_frame((current_ + 1) % frames());
  if (canvas_) {
    canvas_->redraw();
    // A canvas without a box of its own leaves its parent's pixels beneath the frame.
    if (canvas_->box() == FL_NO_BOX && canvas_->parent())
      canvas_->parent()->damage(FL_DAMAGE_ALL, canvas_->x(), canvas_->y(), canvas_->w(),
                                canvas_->h());
  }
  return true;
}

void Fl_Anim_GIF_Image::show_frame(int index) {
  current_ = index;
  array = frames_.empty() ? nullptr : pixels_[static_cast<std::size_t>(index)].data();
}

void Fl_Anim_GIF_Image::on_timeout(void* self) {
  auto* image = static_cast<Fl_Anim_GIF_Image*>(self);
  image->next();
  Fl::repeat_timeout(image->delay(image->current_) / 1000.0, on_timeout, self);
}

void Fl_Anim_GIF_Image::draw(int X, int Y, int W, int H, int cx, int cy) {
  if (frames_.empty()) return;
  frames_[static_cast<std::size_t>(current_)]->draw(X, Y, W, H, cx, cy);
}

}  // namespace brevalink
