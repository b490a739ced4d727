// Animated GIF images (FLTK 1.3 shows only the first frame): every frame composed onto the
// logical screen with its offset, transparency and disposal, played on the UI thread with
// the toolkit's timeouts.
#pragma once

#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Widget.H>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace brevalink {

struct GifFrame {
  std::vector<std::uint8_t> rgba;  // the whole screen after this frame, straight RGBA
  int delay_ms = 0;
};

struct GifAnimation {
  int width = 0;
  int height = 0;
  std::vector<GifFrame> frames;
};

// A frame delay in hundredths of a second as played: 0 and 1 are played as 100 ms, as
// browsers do.
int gif_delay_ms(int centiseconds);

std::expected<GifAnimation, std::string> decode_gif_animation(std::span<const std::uint8_t> bytes);
std::expected<GifAnimation, std::string> load_gif_animation(const char* filename);

class Fl_Anim_GIF_Image : public Fl_RGB_Image {
 public:
  enum Flags : unsigned short {
    DONT_START = 1,
    DONT_RESIZE_CANVAS = 2,
    DONT_SET_AS_IMAGE = 4,
  };

  // With no flags: the canvas gets the animation as image and its size, and play starts.
  explicit Fl_Anim_GIF_Image(const char* filename, Fl_Widget* canvas = nullptr,
                             unsigned short flags = 0);
  Fl_Anim_GIF_Image(const char* name, std::span<const std::uint8_t> data,
                    Fl_Widget* canvas = nullptr, unsigned short flags = 0);
  ~Fl_Anim_GIF_Image() override;

  bool start();
  bool stop();
  // Shows the following frame (the first after the last); false when there is no animation.
  bool next();
  bool playing() const { return playing_; }
  int frames() const { return static_cast<int>(frames_.size()); }
  int frame() const { return current_; }
  int delay(int frame) const;
  Fl_Widget* canvas() const { return canvas_; }

  void draw(int X, int Y, int W, int H, int cx = 0, int cy = 0) override;
  using Fl_RGB_Image::draw;

 private:
  void adopt(std::expected<GifAnimation, std::string> animation, unsigned short flags);
  void show_frame(int index);
  static void on_timeout(void* self);

  std::vector<std::unique_ptr<Fl_RGB_Image>> frames_;
  std::vector<int> delays_;
  std::vector<std::vector<std::uint8_t>> pixels_;
  Fl_Widget* canvas_ = nullptr;
  int current_ = 0;
  bool playing_ = false;
};

}  // namespace brevalink
