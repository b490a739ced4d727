// Anti-aliased UTF-8 text through Xft and fontconfig on one X connection, the way the
// toolkit draws its own text on this system.
#pragma once

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brevalink::platform {

class XftText {
 public:
  using Lock = std::function<void(const std::function<void()>&)>;
  struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
  };

  // A font opened by open_font; it lives as long as the XftText.
  struct Font {
    XftFont* font = nullptr;
    int ascent = 0, descent = 0;
    int height() const { return ascent + descent; }
  };

  // What text is drawn on: one window's drawing state.
  class Surface {
   public:
    Surface() = default;
    Surface(Surface&& other) noexcept;
    Surface& operator=(Surface&& other) noexcept;
    ~Surface();
    explicit operator bool() const { return draw_ != nullptr; }
    void reset();

   private:
    friend class XftText;
    Surface(const XftText* owner, XftDraw* draw) : owner_(owner), draw_(draw) {}
    const XftText* owner_ = nullptr;
    XftDraw* draw_ = nullptr;
  };

  // Every call into Xft runs inside `lock` when one is given.
  XftText(Display* display, int screen, Lock lock);
  ~XftText();
  XftText(const XftText&) = delete;
  XftText& operator=(const XftText&) = delete;

  // The best match of the family at the pixel size; null only when fontconfig knows no
  // font at all.
  const Font* open_font(const std::string& family, int pixel_size);
  int width(const Font& font, std::string_view utf8) const;
  // A surface for a window of the screen's default visual; empty when Xft cannot draw on it.
  Surface surface(Drawable window) const;
  // Text with its baseline at y.
  void draw(Surface& surface, const Font& font, Rgb colour, int x, int y, std::string_view utf8);

 private:
  void locked(const std::function<void()>& work) const {
    if (lock_)
      lock_(work);
    else
      work();
  }
  XftColor* colour(Rgb rgb);

  Display* display_;
  Visual* visual_;
  Colormap colormap_;
  Lock lock_;
  std::vector<std::unique_ptr<Font>> fonts_;
  std::vector<std::pair<Rgb, std::unique_ptr<XftColor>>> colours_;
};

}  // namespace brevalink::platform
