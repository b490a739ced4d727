/*
 * Draws anti-aliased UTF-8 text with Xft on one display, keeping every font and colour it opens
 * until the XftText is destroyed. Each Surface holds one XftDraw and hands it back through its
 * owner's lock, so a Surface must be reset or destroyed before the XftText that made it. All Xft
 * calls go through locked(), which lets a caller-supplied lock serialise use of the shared
 * connection.
 */
#include "platform/x11/xft-text.hpp"

#include <utility>

namespace brevalink::platform {

XftText::Surface::Surface(Surface&& other) noexcept
    : owner_(other.owner_), draw_(std::exchange(other.draw_, nullptr)) {}

XftText::Surface& XftText::Surface::operator=(Surface&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = other.owner_;
    draw_ = std::exchange(other.draw_, nullptr);
  }
  return *this;
}

XftText::Surface::~Surface() { reset(); }

void XftText::Surface::reset() {
  if (!draw_) return;
  // draw_ is cleared before destroying, so a later reset, destructor or move-assign finds nothing
  // to free.
  XftDraw* draw = std::exchange(draw_, nullptr);
  owner_->locked([draw] { XftDrawDestroy(draw); });
}

XftText::XftText(Display* display, int screen, Lock lock)
    : display_(display),
      visual_(DefaultVisual(display, screen)),
      colormap_(DefaultColormap(display, screen)),
      lock_(std::move(lock)) {}

XftText::~XftText() {
  locked([&] {
    // Colours and fonts are released inside one lock; pointers handed out by open_font become
    // invalid here.
    for (auto& [rgb, colour] : colours_) XftColorFree(display_, visual_, colormap_, colour.get());
    for (auto& font : fonts_) XftFontClose(display_, font->font);
  });
}

const XftText::Font* XftText::open_font(const std::string& family, int pixel_size) {
  XftFont* opened = nullptr;
  // Matched like the toolkit's own fonts: family, medium weight, upright, size in pixels.
  locked([&] {
    opened = XftFontOpen(display_, DefaultScreen(display_), XFT_FAMILY, XftTypeString,
                         family.c_str(), XFT_WEIGHT, XftTypeInteger, XFT_WEIGHT_MEDIUM, XFT_SLANT,
                         XftTypeInteger, XFT_SLANT_ROMAN, XFT_PIXEL_SIZE, XftTypeDouble,
                         static_cast<double>(pixel_size), nullptr);
  });
  if (!opened) return nullptr;
  // Each Font sits behind a unique_ptr, so the pointer returned stays valid when fonts_ grows.
  fonts_.push_back(std::make_unique<Font>(Font{opened, opened->ascent, opened->descent}));
  return fonts_.back().get();
}

int XftText::width(const Font& font, std::string_view utf8) const {
  XGlyphInfo extents{};
  locked([&] {
    XftTextExtentsUtf8(display_, font.font, reinterpret_cast<const FcChar8*>(utf8.data()),
                       static_cast<int>(utf8.size()), &extents);
  });
  // xOff is the advance to where the next text would start, not the inked width.
  return extents.xOff;
}

XftText::Surface XftText::surface(Drawable window) const {
  XftDraw* draw = nullptr;
  locked([&] { draw = XftDrawCreate(display_, window, visual_, colormap_); });
  return Surface(this, draw);
}

XftColor* XftText::colour(Rgb rgb) {
  for (auto& [known, colour] : colours_)
    if (known == rgb) return colour.get();
  // Multiplying by 257 stretches 8-bit channels to 16 bits exactly: 0 gives 0, 128 gives 32896,
  // 255 gives 65535. Alpha is fully opaque.
  XRenderColor value{static_cast<unsigned short>(rgb.r * 257),
                     static_cast<unsigned short>(rgb.g * 257),
                     static_cast<unsigned short>(rgb.b * 257), 0xffff};
  auto colour = std::make_unique<XftColor>();
  bool made = false;
  locked([&] { made = XftColorAllocValue(display_, visual_, colormap_, &value, colour.get()); });
  // A failed allocation is not cached, so the same colour is tried again on the next call.
  if (!made) return nullptr;
  colours_.emplace_back(rgb, std::move(colour));
  return colours_.back().second.get();
}

void XftText::draw(Surface& surface, const Font& font, Rgb rgb, int x, int y,
                   std::string_view utf8) {
  // An empty surface or an unallocatable colour draws nothing and reports nothing.
  if (!surface) return;
  XftColor* c = colour(rgb);
  if (!c) return;
  locked([&] {
    XftDrawStringUtf8(surface.draw_, c, font.font, x, y,
                      reinterpret_cast<const FcChar8*>(utf8.data()), static_cast<int>(utf8.size()));
  });
}

}  // namespace brevalink::platform
