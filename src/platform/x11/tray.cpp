// The system tray over X11: the freedesktop System Tray protocol (an XEmbed client docked
// by the tray host), on a connection of its own that only the tray thread uses. The icon is
// drawn here with core X requests, the text of its tooltip and popup menu through Xft.
#include "platform/tray.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/x11/display-loss.hpp"
#include "platform/x11/xft-text.hpp"

namespace brevalink::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The opcode in the second data word of the message dock() sends; the third word names the window
// the host is asked to embed.
constexpr long kSystemTrayRequestDock = 0;
// The flag word of _XEMBED_INFO set in create(): with this bit the icon asks the host to map it
// once it is embedded.
constexpr unsigned long kXembedMapped = 1;
// The most server milliseconds between two Button1 presses on the icon for handle() to send
// double_click.
constexpr Time kDoubleClickMs = 400;
// How long the pointer must stay on the icon before tick() shows the tooltip.
constexpr auto kTooltipDelay = 600ms;
constexpr int kMinimumSize = 22;  // hosts make the icon 1 x 22 without a minimum
// A host that embeds the icon but never maps it (trayer does so for a request that reaches
// it while it starts) is asked again, each time waiting twice as long.
constexpr auto kFirstDockCheck = 2s;
// The cap on that doubling: the waits go 2 s, 4 s, 8 s, 8 s and so on.
constexpr auto kLastDockCheck = 8s;

// Errors on this connection (a tray host that went away mid-request, a window not yet
// viewable) are expected and ignored; other connections keep their handler.
Display* tray_display = nullptr;
// The handler in place before on_x_error was installed, so errors on other connections still reach
// it.
XErrorHandler previous_handler = nullptr;
// Errors on the tray connection are dropped by returning 0. Any other display's error goes to the
// saved handler, or is dropped too when none was saved.
int on_x_error(Display* display, XErrorEvent* error) {
  if (display == tray_display) return 0;
  return previous_handler ? previous_handler(display, error) : 0;
}

// An 8-bit-per-channel colour, packed into a pixel by pixel_of and read back from one by
// colour_of.
struct Colour {
  std::uint8_t r, g, b;
};

// The style's colour in the form that the Xft text calls take.
XftText::Rgb rgb(TrayColour c) { return {c.r, c.g, c.b}; }

// Packs each channel into the visual's mask: the top bits of the 8-bit value are kept and shifted
// to the mask's lowest set bit. With a red mask of 0xF800 the shift is 11 and the width 5, so red
// 200 becomes (200 >> 3) << 11 = 25 << 11.
unsigned long pixel_of(Visual* visual, Colour c) {
  auto place = [](unsigned long mask, std::uint8_t value) -> unsigned long {
    // A zero mask is answered first, because the search for its lowest set bit below would never
    // stop.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    int bits = 0;
    while ((mask >> (shift + bits)) & 1) ++bits;
    // For a mask wider than 8 bits max() keeps the right shift at 0, so the value fills the mask's
    // low bits.
    return (static_cast<unsigned long>(value) >> std::max(0, 8 - bits)) << shift;
  };
  return place(visual->red_mask, c.r) | place(visual->green_mask, c.g) |
         place(visual->blue_mask, c.b);
}

// The reverse of pixel_of: each field is scaled to 0..255 by its largest value. With a red mask of
// 0xF800, the field value 25 gives 25 * 255 / 31 = 205.
Colour colour_of(Visual* visual, unsigned long pixel) {
  auto take = [&](unsigned long mask) -> std::uint8_t {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
  };
  return {take(visual->red_mask), take(visual->green_mask), take(visual->blue_mask)};
}

// Area-averaged RGBA sample of the picture over [x0, x1) x [y0, y1), premultiplied.
void sample(const TrayPicture& p, double x0, double y0, double x1, double y1, double out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  double total = 0;
  // Each source pixel that the box touches counts by its overlap, and the loops stop at the
  // picture's edge. For x0 = 0.5 and x1 = 2.0, pixel 0 has weight 0.5 and pixel 1 has weight 1.
  for (int y = static_cast<int>(y0); y < std::ceil(y1) && y < p.height; ++y) {
    const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
    for (int x = static_cast<int>(x0); x < std::ceil(x1) && x < p.width; ++x) {
      const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
      if (w <= 0) continue;
      const std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
      // Colour is weighted by alpha, so a transparent pixel adds to the covered area but adds
      // neither colour nor opacity.
      const double a = px[3] / 255.0;
      out[0] += w * px[0] * a;
      out[1] += w * px[1] * a;
      out[2] += w * px[2] * a;
      out[3] += w * a;
      total += w;
    }
  }
  // Dividing by the covered area gives the average. A box that touches no pixel leaves all four
  // values at zero, which draw_icon() skips as nothing to draw.
  if (total > 0)
    for (int i = 0; i < 4; ++i) out[i] /= total;
}

class X11TrayIcon;

// One line of the open menu: the entry it shows (a pointer into spec_.menu, valid only while that
// vector is not resized), its top y and height in menu pixels, and the indent of its submenu
// level.
struct MenuRow {
  const TrayMenuEntry* entry;
  int y, height, indent;
};

// One tray icon on the tray thread's connection. The set_ methods only queue changes under mutex_
// for apply_pending(). create(), handle(), tick() and next_due() work on the window state without
// a lock.
class X11TrayIcon final : public TrayIcon {
 public:
  // text_ is built from spec_.style after spec_ has been moved in; this holds because spec_ is
  // declared before text_ and so is initialised first.
  X11TrayIcon(Display* display, TrayIconSpec spec)
      : display_(display),
        spec_(std::move(spec)),
        text_(display, DefaultScreen(display), spec_.style.font_lock) {}

  void set_picture(TrayPicture picture) override {
    std::lock_guard lock(mutex_);
    // A newer picture replaces one not yet applied, so only the latest is drawn; set_tooltip works
    // the same way.
    pending_picture_ = std::move(picture);
  }
  void set_tooltip(std::string tooltip) override {
    std::lock_guard lock(mutex_);
    pending_tooltip_ = std::move(tooltip);
  }
  void set_checked(const TrayEvent& entry, bool checked) override {
    std::lock_guard lock(mutex_);
    // Checks are appended, not merged, and apply_pending() applies them in order, so the last
    // check for an entry wins.
    pending_checks_.emplace_back(entry, checked);
  }

  std::expected<void, std::string> create();
  void handle(XEvent& event);
  void tick();
  // When tick() has work next, if it has any: the loop sleeps until then at the latest.
  std::optional<Clock::time_point> next_due() const;
  int fd() const { return ConnectionNumber(display_); }

 private:
  // False as only_if_exists: the atom is created when the server does not have it yet.
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  // An event left empty in the spec, or a spec without a send callback, is ignored.
  void send(const std::optional<TrayEvent>& event) {
    if (event && spec_.send) spec_.send(*event);
  }
  void dock();
  void check_docked();
  Window parent_of_icon();
  void draw_icon();
  void apply_pending();
  void set_names();
  void show_tooltip();
  void hide_tooltip();
  void open_menu();
  void close_menu();
  void draw_menu();
  int row_at(int y) const;
  void move_highlight(int step);
  // Only these rows can be lit or chosen. Separators, submenu labels (their entries are listed
  // beneath them) and disabled entries are skipped.
  static bool choosable(const TrayMenuEntry& e) {
    return !e.disabled && e.kind != TrayEntryKind::Separator && e.kind != TrayEntryKind::Submenu;
  }
  // A depth-first search, through submenus too, for the first Checkable entry that carries the
  // event. It returns nullptr when there is none, so a check for an unknown event is dropped.
  static TrayMenuEntry* find(std::vector<TrayMenuEntry>& entries, const TrayEvent& event) {
    for (auto& e : entries) {
      if (e.kind == TrayEntryKind::Checkable && e.event == event) return &e;
      if (auto* inner = find(e.children, event)) return inner;
    }
    return nullptr;
  }
  void layout_rows(const std::vector<TrayMenuEntry>& entries, int indent, int& y, int& width);
  unsigned long pixel(Colour c) { return pixel_of(visual_, c); }
  unsigned long pixel_of_style(TrayColour c) { return pixel_of(visual_, {c.r, c.g, c.b}); }
  // 0 when the font did not open, so the layout still works without text.
  int text_width(const XftText::Font* font, const std::string& text) {
    return font ? text_.width(*font, text) : 0;
  }

  Display* display_;
  std::mutex mutex_;  // guards the pending changes only
  std::optional<TrayPicture> pending_picture_;
  std::optional<std::string> pending_tooltip_;
  std::vector<std::pair<TrayEvent, bool>> pending_checks_;

  // The state as applied and drawn: picture, tooltip and menu, changed after creation only by
  // apply_pending().
  TrayIconSpec spec_;
  int screen_ = 0;
  Window root_ = 0;
  Visual* visual_ = nullptr;
  XftText text_;
  const XftText::Font* menu_font_ = nullptr;
  const XftText::Font* tooltip_font_ = nullptr;
  GC gc_ = nullptr;
  Window icon_ = 0;
  // The icon window's current size, refreshed by ConfigureNotify and draw_icon(); it starts at the
  // minimum asked for.
  int width_ = kMinimumSize, height_ = kMinimumSize;
  // selection_ is the selection whose owner is the tray host; manager_ and opcode_ are the atoms
  // of the host's announcement and of the dock request.
  Atom selection_ = 0, manager_ = 0, opcode_ = 0;
  // The selection owner that dock() asked, or 0 when there was none or it has been destroyed.
  Window host_ = 0;
  // When check_docked() next looks whether the host mapped the icon; empty when no check is
  // pending.
  std::optional<Clock::time_point> dock_check_;
  // The wait before that check. It doubles after each failed check, up to kLastDockCheck, and is
  // reset after a success or when a new host appears.
  Clock::duration dock_wait_ = kFirstDockCheck;
  // Server time of a Button1 press still waiting for its second click, or 0.
  Time last_press_ = 0;
  unsigned int closing_button_ = 0;  // the button whose press closed the menu, until released
  // Whether the pointer is on the icon; the tooltip timer only counts while it is.
  bool inside_ = false;
  std::optional<Clock::time_point> tooltip_due_;
  Window tooltip_ = 0;
  XftText::Surface tooltip_text_;
  Window menu_ = 0;
  XftText::Surface menu_text_;
  // The open menu's layout, in display order with submenu entries right after their label; empty
  // while the menu is closed.
  std::vector<MenuRow> rows_;
  int menu_width_ = 0, menu_height_ = 0;
  // The index into rows_ of the lit row, or -1.
  int hover_ = -1;
};

std::expected<void, std::string> X11TrayIcon::create() {
  screen_ = DefaultScreen(display_);
  root_ = RootWindow(display_, screen_);
  visual_ = DefaultVisual(display_, screen_);
  // pixel_of and colour_of pack colours by the visual's masks, so any other class of visual is
  // refused.
  if (visual_->c_class != TrueColor)
    return std::unexpected(std::string("the display has no true-colour visual"));
  const TrayStyle& style = spec_.style;
  // Either font may fail to open and stay null. Without the tooltip font no tooltip is shown;
  // without the menu font rows are drawn with no text.
  menu_font_ = text_.open_font(style.font_family, style.menu_font_size);
  tooltip_font_ = text_.open_font(style.font_family, style.tooltip_font_size);

  XSetWindowAttributes attributes{};
  // The host's background shows through, and draw_icon() blends the picture over what XClearWindow
  // leaves there.
  attributes.background_pixmap = ParentRelative;
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask |
                          LeaveWindowMask | StructureNotifyMask | PointerMotionMask;
  // Made on the root at first; the host reparents it into its own window when it docks it.
  icon_ = XCreateWindow(display_, root_, 0, 0, kMinimumSize, kMinimumSize, 0, CopyFromParent,
                        InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attributes);
  if (!icon_) return std::unexpected(std::string("the icon window cannot be made"));
  gc_ = XCreateGC(display_, icon_, 0, nullptr);

  XClassHint hint{const_cast<char*>("brevalink-tray"), const_cast<char*>("BrevaLink")};
  XSetClassHint(display_, icon_, &hint);
  XSizeHints* size = XAllocSizeHints();
  size->flags = PMinSize | PBaseSize;
  size->min_width = size->min_height = size->base_width = size->base_height = kMinimumSize;
  XSetWMNormalHints(display_, icon_, size);
  XFree(size);
  // Protocol version 0 in the first word, the mapped flag in the second.
  const unsigned long info[2] = {0, kXembedMapped};
  Atom xembed_info = atom("_XEMBED_INFO");
  XChangeProperty(display_, icon_, xembed_info, xembed_info, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(info), 2);
  set_names();

  // The selection name carries the screen number, so on screen 0 it is _NET_SYSTEM_TRAY_S0.
  selection_ = atom(("_NET_SYSTEM_TRAY_S" + std::to_string(screen_)).c_str());
  manager_ = atom("MANAGER");
  opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
  // A new tray host announces itself on the root window.
  XSelectInput(display_, root_, StructureNotifyMask);
  // With no host yet this only leaves the watch on the root in place; a later MANAGER message in
  // handle() docks the icon.
  dock();
  XFlush(display_);
  return {};
}

void X11TrayIcon::set_names() {
  // The tooltip doubles as the window's name, so tools can read it.
  XStoreName(display_, icon_, spec_.tooltip.c_str());
  // _NET_WM_NAME carries the same bytes as UTF-8 with an explicit length.
  XChangeProperty(display_, icon_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(spec_.tooltip.data()),
                  static_cast<int>(spec_.tooltip.size()));
}

void X11TrayIcon::dock() {
  // The server is grabbed so the owner cannot go away between the lookup and the input selection;
  // that selection brings the host's DestroyNotify to handle().
  XGrabServer(display_);
  host_ = XGetSelectionOwner(display_, selection_);
  if (host_) XSelectInput(display_, host_, StructureNotifyMask);
  XUngrabServer(display_);
  if (!host_) {
    dock_check_.reset();
    return;  // docked when a host appears
  }
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = host_;
  message.xclient.message_type = opcode_;
  message.xclient.format = 32;
  // Data words: the time, the dock-request opcode and the window to embed.
  message.xclient.data.l[0] = CurrentTime;
  message.xclient.data.l[1] = kSystemTrayRequestDock;
  message.xclient.data.l[2] = static_cast<long>(icon_);
  // Sent to the host window with an empty event mask, so only the host's owner gets it.
  XSendEvent(display_, host_, False, NoEventMask, &message);
  XFlush(display_);
  // check_docked() runs from tick() once this wait has passed.
  dock_check_ = Clock::now() + dock_wait_;
}

// Asks the server for the icon's current parent, or returns 0 when the query fails. The child list
// is freed at once, since only the parent is used.
Window X11TrayIcon::parent_of_icon() {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, icon_, &root, &parent, &children, &count)) return 0;
  if (children) XFree(children);
  return parent;
}

// Docked means inside the host and mapped; the host's own window may still be hidden.
void X11TrayIcon::check_docked() {
  // This check is used up whatever the outcome; dock() sets the next one.
  dock_check_.reset();
  if (!host_) return;
  XWindowAttributes state;
  const Window parent = parent_of_icon();
  if (parent && parent != root_ && XGetWindowAttributes(display_, icon_, &state) &&
      state.map_state != IsUnmapped) {
    // Docked: the next failure starts waiting from the first interval again.
    dock_wait_ = kFirstDockCheck;
    return;
  }
  // Leave the host's socket first, so it drops its stuck embedding before the new request.
  if (parent && parent != root_) {
    XUnmapWindow(display_, icon_);
    XReparentWindow(display_, icon_, root_, 0, 0);
  }
  // Doubled for the next round, so failed checks wait 2 s, then 4 s, then 8 s each time.
  dock_wait_ = std::min<Clock::duration>(dock_wait_ * 2, kLastDockCheck);
  dock();
}

void X11TrayIcon::draw_icon() {
  XWindowAttributes state;
  // Only a viewable window has contents to read back; a hidden icon is drawn on its next MapNotify
  // or Expose.
  if (!XGetWindowAttributes(display_, icon_, &state) || state.map_state != IsViewable) return;
  width_ = state.width;
  height_ = state.height;
  // Clearing paints the host's background through ParentRelative, and XGetImage then reads it as
  // the colour the picture is blended over.
  XClearWindow(display_, icon_);
  XImage* image = XGetImage(display_, icon_, 0, 0, width_, height_, AllPlanes, ZPixmap);
  if (!image) return;
  const TrayPicture& p = spec_.picture;
  // A picture whose byte count is not width x height x 4 is not drawn; the window keeps only the
  // background.
  if (p.width > 0 && p.height > 0 &&
      p.rgba.size() == static_cast<std::size_t>(p.width) * p.height * 4) {
    // Scaled to fit whole and centred. A 32 x 16 picture in a 22 x 22 window gets factor 22 / 32 =
    // 0.6875, is drawn 22 x 11, and has top = 5.5.
    const double factor =
        std::min(static_cast<double>(width_) / p.width, static_cast<double>(height_) / p.height);
    const double dw = p.width * factor, dh = p.height * factor;
    const double left = (width_ - dw) / 2, top = (height_ - dh) / 2;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        // Each window pixel maps back to a source box 1 / factor wide; at factor 0.6875 that is
        // about 1.45 source pixels, averaged by sample().
        const double sx0 = (x - left) / factor, sy0 = (y - top) / factor;
        const double sx1 = sx0 + 1 / factor, sy1 = sy0 + 1 / factor;
        // Window pixels outside the scaled picture keep the background.
        if (sx1 <= 0 || sy1 <= 0 || sx0 >= p.width || sy0 >= p.height) continue;
        double s[4];
        sample(p, std::max(0.0, sx0), std::max(0.0, sy0), std::min<double>(p.width, sx1),
               std::min<double>(p.height, sy1), s);
        if (s[3] <= 0) continue;
        const Colour under = colour_of(visual_, XGetPixel(image, x, y));
        // Premultiplied over: result = source + background x (1 - alpha). A red of 100 at alpha
        // 0.5 arrives as 50, so over a background red of 200 it gives 50 + 100 = 150.
        auto blend = [&](double c, std::uint8_t b) {
          return static_cast<std::uint8_t>(std::clamp(std::lround(c + b * (1 - s[3])), 0L, 255L));
        };
        XPutPixel(image, x, y,
                  pixel({blend(s[0], under.r), blend(s[1], under.g), blend(s[2], under.b)}));
      }
    }
  }
  // The whole image goes back in one request.
  XPutImage(display_, icon_, gc_, image, 0, 0, 0, 0, width_, height_);
  XDestroyImage(image);
}

void X11TrayIcon::apply_pending() {
  std::optional<TrayPicture> picture;
  std::optional<std::string> tooltip;
  std::vector<std::pair<TrayEvent, bool>> checks;
  {
    // The changes are taken under the lock and applied after it, so no X request runs while a
    // setter waits for the mutex.
    std::lock_guard lock(mutex_);
    picture.swap(pending_picture_);
    tooltip.swap(pending_tooltip_);
    checks.swap(pending_checks_);
  }
  if (picture) {
    spec_.picture = std::move(*picture);
    draw_icon();
  }
  if (tooltip) {
    spec_.tooltip = std::move(*tooltip);
    set_names();
    // An open tooltip is redrawn with the new text and resized to fit it.
    if (tooltip_) show_tooltip();
  }
  for (auto& [event, checked] : checks)
    if (TrayMenuEntry* entry = find(spec_.menu, event)) entry->checked = checked;
  // An open menu shows the new marks at once; a closed one shows them when next opened, because
  // its rows are laid out again from spec_.menu.
  if (!checks.empty() && menu_) draw_menu();
  // draw_icon() and set_names() do not flush on their own, so their requests are sent here.
  if (picture || tooltip) XFlush(display_);
}

void X11TrayIcon::show_tooltip() {
  if (!tooltip_font_ || spec_.tooltip.empty()) return;
  const TrayStyle& style = spec_.style;
  // Padded by 6 on each side and 4 above and below, matching the text origin used in the draw call
  // below.
  const int w = text_width(tooltip_font_, spec_.tooltip) + 12;
  const int h = tooltip_font_->height() + 8;
  Window child;
  int x = 0, y = 0;
  // The icon's top-left corner in root coordinates, since the icon sits inside the host's window.
  XTranslateCoordinates(display_, icon_, root_, 0, 0, &x, &y, &child);
  const int screen_w = DisplayWidth(display_, screen_), screen_h = DisplayHeight(display_, screen_);
  // Centred under the icon and kept on screen: a 100-wide tooltip for a 22-wide icon at x 1900 on
  // a 1920-wide screen would start at 1861, so it is moved to 1820.
  x = std::clamp(x + width_ / 2 - w / 2, 0, std::max(0, screen_w - w));
  // Placed below the icon with a 4-pixel gap when it fits, otherwise above it, never past the top
  // edge.
  y = y + height_ + 4 + h <= screen_h ? y + height_ + 4 : std::max(0, y - h - 4);
  if (!tooltip_) {
    XSetWindowAttributes a{};
    // override_redirect keeps the window manager from framing or placing the window.
    a.override_redirect = True;
    a.background_pixel = pixel_of_style(style.tooltip_background);
    a.border_pixel = pixel_of_style(style.tooltip_border);
    a.event_mask = ExposureMask;
    tooltip_ =
        XCreateWindow(display_, root_, x, y, w, h, 1, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &a);
    XClassHint hint{const_cast<char*>("brevalink-tray-tooltip"), const_cast<char*>("BrevaLink")};
    XSetClassHint(display_, tooltip_, &hint);
    // The text surface is made once with the window and dropped before hide_tooltip() destroys the
    // window.
    tooltip_text_ = text_.surface(tooltip_);
  } else {
    // Already shown: it is only moved and resized, as when its text changes.
    XMoveResizeWindow(display_, tooltip_, x, y, w, h);
  }
  XStoreName(display_, tooltip_, spec_.tooltip.c_str());
  XMapRaised(display_, tooltip_);
  XClearWindow(display_, tooltip_);
  text_.draw(tooltip_text_, *tooltip_font_, rgb(style.tooltip_text), 6, 4 + tooltip_font_->ascent,
             spec_.tooltip);
  XFlush(display_);
}

void X11TrayIcon::hide_tooltip() {
  // Also cancels a pending show, so leaving the icon before the delay has run shows nothing.
  tooltip_due_.reset();
  if (tooltip_) {
    // The surface goes before the window it draws on.
    tooltip_text_.reset();
    XDestroyWindow(display_, tooltip_);
    tooltip_ = 0;
  }
}

void X11TrayIcon::layout_rows(const std::vector<TrayMenuEntry>& entries, int indent, int& y,
                              int& width) {
  // A row is the font height plus 10 tall, or 23 when the menu font failed to open; separators
  // take 9.
  const int line = (menu_font_ ? menu_font_->height() : 13) + 10;
  for (const auto& entry : entries) {
    const int h = entry.kind == TrayEntryKind::Separator ? 9 : line;
    rows_.push_back({&entry, y, h, indent});
    y += h;
    // Text starts 28 right of the indent, with 24 spare after it; the widest row sets the menu's
    // width.
    width = std::max(width, indent + 28 + text_width(menu_font_, entry.label) + 24);
    // Submenus are shown in place, their entries indented under the submenu's label.
    if (entry.kind == TrayEntryKind::Submenu) layout_rows(entry.children, indent + 12, y, width);
  }
}

void X11TrayIcon::open_menu() {
  // Any open menu is closed first, and the tooltip is hidden.
  close_menu();
  hide_tooltip();
  rows_.clear();
  // Rows start 4 below the top and 4 are added below the last one; the width is at least 120.
  int height = 4, width = 120;
  layout_rows(spec_.menu, 0, height, width);
  height += 4;
  // An empty menu opens no window.
  if (rows_.empty()) return;
  menu_width_ = width;
  menu_height_ = height;
  Window r, c;
  int x = 0, y = 0, wx, wy;
  unsigned int mask;
  // The menu opens at the pointer and flips left or up when it would pass the screen's right or
  // bottom edge.
  XQueryPointer(display_, root_, &r, &c, &x, &y, &wx, &wy, &mask);
  const int screen_w = DisplayWidth(display_, screen_), screen_h = DisplayHeight(display_, screen_);
  if (x + width > screen_w) x = std::max(0, x - width);
  if (y + height > screen_h) y = std::max(0, y - height);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = pixel_of_style(spec_.style.menu_background);
  a.border_pixel = pixel_of_style(spec_.style.border);
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                 LeaveWindowMask | KeyPressMask;
  menu_ = XCreateWindow(display_, root_, x, y, width, height, 1, CopyFromParent, InputOutput,
                        CopyFromParent,
                        CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &a);
  XClassHint hint{const_cast<char*>("brevalink-tray-menu"), const_cast<char*>("BrevaLink")};
  XSetClassHint(display_, menu_, &hint);
  menu_text_ = text_.surface(menu_);
  XMapRaised(display_, menu_);
  hover_ = -1;  // nothing lit until the pointer or a key picks an entry
  // The grab makes a click elsewhere close the menu.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // A grab fails while another client holds the pointer. Up to 50 tries 10 ms apart wait about
    // half a second, and after that the menu stays open without the grab.
    if (XGrabPointer(display_, menu_, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess)
      break;
    XFlush(display_);
    struct pollfd none {};
    // poll() with no descriptors serves as a 10 ms sleep.
    poll(&none, 0, 10);
  }
  // Without the keyboard the arrows and Return would go to the window with the focus.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // The same retries for the keyboard grab.
    if (XGrabKeyboard(display_, menu_, True, GrabModeAsync, GrabModeAsync, CurrentTime) ==
        GrabSuccess)
      break;
    XFlush(display_);
    struct pollfd none {};
    poll(&none, 0, 10);
  }
  draw_menu();
}

void X11TrayIcon::close_menu() {
  if (!menu_) return;
  // Both grabs are released before the window goes, so input returns to other clients.
  XUngrabPointer(display_, CurrentTime);
  XUngrabKeyboard(display_, CurrentTime);
  menu_text_.reset();
  XDestroyWindow(display_, menu_);
  menu_ = 0;
  // rows_ points into spec_.menu and has meaning only while the menu is open.
  rows_.clear();
  XFlush(display_);
}

// The row whose band [y, y + height) contains y, or -1 in the 4-pixel margins and outside the
// rows.
int X11TrayIcon::row_at(int y) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (y >= rows_[i].y && y < rows_[i].y + rows_[i].height) return static_cast<int>(i);
  return -1;
}

// To the next choosable row in the direction of `step`, round the end; from no highlight
// Down lands on the first and Up on the last.
void X11TrayIcon::move_highlight(int step) {
  const int count = static_cast<int>(rows_.size());
  if (count == 0) return;
  // With no highlight the start is one place before the first row or after the last, so the first
  // step lands on row 0 or on the last row.
  int at = hover_ >= 0 && hover_ < count ? hover_ : (step > 0 ? -1 : count);
  // At most one full round, so in a menu with nothing choosable the highlight stays as it is.
  for (int tried = 0; tried < count; ++tried) {
    // Wraps in both directions: with 5 rows, -1 becomes 4 and 5 becomes 0; the second modulo
    // brings a negative remainder into range.
    at = ((at + step) % count + count) % count;
    if (choosable(*rows_[at].entry)) {
      if (at != hover_) {
        hover_ = at;
        draw_menu();
      }
      return;
    }
  }
}

void X11TrayIcon::draw_menu() {
  if (!menu_) return;
  const TrayStyle& style = spec_.style;
  // Every row is repainted over a cleared window whose background is the menu colour.
  XClearWindow(display_, menu_);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const MenuRow& row = rows_[i];
    const TrayMenuEntry& e = *row.entry;
    if (e.kind == TrayEntryKind::Separator) {
      XSetForeground(display_, gc_, pixel_of_style(style.separator));
      // A separator is a line across the middle of its row, 6 pixels in from each side.
      XDrawLine(display_, menu_, gc_, 6, row.y + row.height / 2, menu_width_ - 6,
                row.y + row.height / 2);
      continue;
    }
    // A hovered row that cannot be chosen is drawn unlit.
    const bool lit = static_cast<int>(i) == hover_ && choosable(e);
    if (lit) {
      XSetForeground(display_, gc_, pixel_of_style(style.highlight));
      XFillRectangle(display_, menu_, gc_, 2, row.y, menu_width_ - 4, row.height);
    }
    const TrayColour text = lit          ? style.highlight_text
                            : e.disabled ? style.disabled_text
                                         : style.menu_text;
    XSetForeground(display_, gc_, pixel_of_style(text));
    const int mark_x = row.indent + 8, mid = row.y + row.height / 2;
    if (e.kind == TrayEntryKind::Checkable) {
      if (e.checked) {
        // The tick is drawn 2 pixels wide with round ends; afterwards the GC goes back to thin
        // lines for boxes and separators.
        XSetLineAttributes(display_, gc_, 2, LineSolid, CapRound, JoinRound);
        XPoint tick[3] = {{short(mark_x), short(mid)},
                          {short(mark_x + 4), short(mid + 4)},
                          {short(mark_x + 11), short(mid - 5)}};
        XDrawLines(display_, menu_, gc_, tick, 3, CoordModeOrigin);
        XSetLineAttributes(display_, gc_, 0, LineSolid, CapButt, JoinMiter);
      } else {
        XDrawRectangle(display_, menu_, gc_, mark_x, mid - 5, 10, 10);
      }
    }
    if (menu_font_)
      text_.draw(menu_text_, *menu_font_, rgb(text), row.indent + 28,
                 mid + (menu_font_->ascent - menu_font_->descent) / 2, e.label);
  }
  XFlush(display_);
}

void X11TrayIcon::handle(XEvent& event) {
  // A MANAGER message on the root that names this screen's selection announces a tray host.
  if (event.type == ClientMessage && event.xclient.window == root_ &&
      event.xclient.message_type == manager_ &&
      static_cast<Atom>(event.xclient.data.l[1]) == selection_) {
    // The host we asked already announced itself late: a second request would embed twice.
    if (!host_ || static_cast<Window>(event.xclient.data.l[2]) != host_) {
      // A new host restarts the back-off from its first interval.
      dock_wait_ = kFirstDockCheck;
      dock();
    }
    return;
  }
  // The host is gone; the icon stays undocked until a MANAGER message announces a new one.
  if (event.type == DestroyNotify && event.xdestroywindow.window == host_ && host_) {
    host_ = 0;
    dock_check_.reset();
    return;
  }
  // Every icon sees every event of the shared connection, so each one acts only on its own
  // windows.
  if (event.xany.window == icon_) {
    switch (event.type) {
      case Expose:
        // count 0 marks the last Expose of a series, so the icon is drawn once per series.
        if (event.xexpose.count == 0) draw_icon();
        break;
      case ConfigureNotify:
        width_ = event.xconfigure.width;
        height_ = event.xconfigure.height;
        draw_icon();
        break;
      case MapNotify:
        draw_icon();
        break;
      case UnmapNotify:
        // Still in the host but hidden: see that the host shows it again.
        if (host_ && !dock_check_) dock_check_ = Clock::now() + dock_wait_;
        break;
      case ReparentNotify: {
        // Act on where the window is now, not where this event left it: a later reparent
        // may be queued behind it.
        const Window parent = parent_of_icon();
        // When the query fails, nothing is changed.
        if (!parent) break;
        if (parent == root_) {
          // The host went away and the server gave the window back to the root: keep it
          // off screen until a new host docks it.
          XUnmapWindow(display_, icon_);
        } else {
          // Our XEmbed info asks to be mapped; some hosts leave that to the client.
          XMapWindow(display_, icon_);
        }
        XFlush(display_);
        break;
      }
      case EnterNotify:
        inside_ = true;
        // Entering starts the tooltip delay; tick() shows the tooltip only if the pointer is still
        // inside and no menu is open.
        tooltip_due_ = Clock::now() + kTooltipDelay;
        break;
      case LeaveNotify:
        inside_ = false;
        hide_tooltip();
        break;
      case ButtonPress:
        hide_tooltip();
        // Each press clears an old closing button, so only the press that just closed the menu
        // holds back a release.
        closing_button_ = 0;
        if (menu_) {
          // This click closes the menu; its release must not open it again.
          close_menu();
          closing_button_ = event.xbutton.button;
          break;
        }
        if (event.xbutton.button == Button1) {
          // Presses at server times 1000 and 1350 are 350 ms apart, within 400, so the second
          // sends double_click and clears the pair; a third press starts a new pair.
          if (last_press_ && event.xbutton.time - last_press_ <= kDoubleClickMs) {
            last_press_ = 0;
            send(spec_.double_click);
          } else {
            last_press_ = event.xbutton.time;
          }
        }
        break;
      case ButtonRelease:
        // The release of the button that closed the menu is swallowed.
        if (closing_button_ == event.xbutton.button) {
          closing_button_ = 0;
          break;
        }
        // A left release sends left_click, also for the second click of a double click.
        if (event.xbutton.button == Button1) send(spec_.left_click);
        if (event.xbutton.button == Button3) {
          send(spec_.right_click);
          // right_click is sent before the menu opens.
          open_menu();
        }
        break;
    }
    return;
  }
  // Under the pointer grab, presses and releases outside the menu also come here, with coordinates
  // past its edges.
  if (menu_ && event.xany.window == menu_) {
    switch (event.type) {
      case Expose:
        if (event.xexpose.count == 0) draw_menu();
        break;
      case MotionNotify: {
        // Outside the menu's width nothing is lit; row_at() handles y.
        const bool in = event.xmotion.x >= 0 && event.xmotion.x < menu_width_;
        const int row = in ? row_at(event.xmotion.y) : -1;
        if (row != hover_) {
          hover_ = row;
          draw_menu();
        }
        break;
      }
      case ButtonPress: {
        const auto& b = event.xbutton;
        // A press outside closes the menu; closing_button_ keeps that press's release from acting
        // if it reaches the icon.
        if (b.x < 0 || b.y < 0 || b.x >= menu_width_ || b.y >= menu_height_) {
          close_menu();
          closing_button_ = b.button;
        }
        break;
      }
      case ButtonRelease: {
        const auto& b = event.xbutton;
        // A choice is made on release, and only inside the menu.
        if (b.x < 0 || b.y < 0 || b.x >= menu_width_ || b.y >= menu_height_) break;
        const int row = row_at(b.y);
        if (row < 0 || !choosable(*rows_[row].entry)) break;
        // The event is copied before close_menu() clears rows_, through which the entry is
        // reached.
        const TrayEvent chosen = rows_[row].entry->event;
        close_menu();
        send(chosen);
        break;
      }
      case KeyPress:
        // Column 0 gives the keysym without modifiers.
        switch (XLookupKeysym(&event.xkey, 0)) {
          case XK_Escape:
            close_menu();
            break;
          case XK_Up:
          case XK_KP_Up:
            move_highlight(-1);
            break;
          case XK_Down:
          case XK_KP_Down:
            move_highlight(1);
            break;
          case XK_Return:
          case XK_KP_Enter:
            // Return chooses only a lit, choosable row; with nothing lit it does nothing.
            if (hover_ >= 0 && hover_ < static_cast<int>(rows_.size()) &&
                choosable(*rows_[hover_].entry)) {
              const TrayEvent chosen = rows_[hover_].entry->event;
              close_menu();
              send(chosen);
            }
            break;
        }
        break;
    }
    return;
  }
  // An exposed tooltip is redrawn whole, which also places it again.
  if (tooltip_ && event.xany.window == tooltip_ && event.type == Expose) show_tooltip();
}

void X11TrayIcon::tick() {
  // Queued changes are applied first, so a wake from another thread takes effect in this round.
  apply_pending();
  if (dock_check_ && Clock::now() >= *dock_check_) check_docked();
  // The tooltip waits while a menu is open and is dropped once the pointer has left.
  if (tooltip_due_ && inside_ && !menu_ && Clock::now() >= *tooltip_due_) {
    tooltip_due_.reset();
    show_tooltip();
  }
}

// The earlier of the dock check and a live tooltip timer; empty means the loop may sleep until an
// event or a wake.
std::optional<Clock::time_point> X11TrayIcon::next_due() const {
  std::optional<Clock::time_point> due = dock_check_;
  if (tooltip_due_ && inside_ && !menu_ && (!due || *tooltip_due_ < *due)) due = tooltip_due_;
  return due;
}

// Wakes the loop thread from its poll when another thread changes an icon.
class LoopWake {
 public:
  // A nonblocking eventfd, so signal() never blocks a setter and clear() never blocks the loop;
  // fd_ is -1 when it could not be made.
  LoopWake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~LoopWake() {
    if (fd_ >= 0) close(fd_);
  }
  LoopWake(const LoopWake&) = delete;
  LoopWake& operator=(const LoopWake&) = delete;

  int fd() const { return fd_; }
  void signal() const {
    // Each signal adds 1 to the counter.
    const std::uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
  }
  // One read takes and zeroes the whole count, so many signals cost the loop a single wake.
  void clear() const {
    std::uint64_t count = 0;
    (void)!read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

// The icon that the program holds: each change is queued on the loop's icon, then the loop
// is woken to apply it.
class WakingTrayIcon final : public TrayIcon {
 public:
  // The X11 icon is shared with the facility's list and lives while either holds it.
  WakingTrayIcon(std::shared_ptr<X11TrayIcon> icon, std::shared_ptr<const LoopWake> wake)
      : icon_(std::move(icon)), wake_(std::move(wake)) {}
  void set_picture(TrayPicture picture) override {
    icon_->set_picture(std::move(picture));
    // Queued before the wake, so the loop finds the change when it wakes.
    wake_->signal();
  }
  void set_tooltip(std::string tooltip) override {
    icon_->set_tooltip(std::move(tooltip));
    wake_->signal();
  }
  void set_checked(const TrayEvent& entry, bool checked) override {
    icon_->set_checked(entry, checked);
    wake_->signal();
  }

 private:
  std::shared_ptr<X11TrayIcon> icon_;
  std::shared_ptr<const LoopWake> wake_;
};

class X11TrayFacility final : public TrayFacility {
 public:
  std::expected<std::shared_ptr<TrayIcon>, std::string> create_icon(TrayIconSpec spec) override {
    // The wake and the connection are made with the first icon and shared by all later ones.
    if (!wake_) {
      auto wake = std::make_shared<LoopWake>();
      if (wake->fd() < 0) return std::unexpected(std::string("the tray loop cannot be woken"));
      wake_ = std::move(wake);
    }
    if (!display_) {
      display_ = XOpenDisplay(nullptr);
      if (!display_) return std::unexpected(std::string("cannot open the X display"));
      // Loss of this connection is reported through the display-loss handler, when one has been
      // set.
      guard_connection(display_);
      tray_display = display_;
      // Installed once; the handler it replaces is kept for other connections.
      previous_handler = XSetErrorHandler(on_x_error);
    }
    auto icon = std::make_shared<X11TrayIcon>(display_, std::move(spec));
    // A failed create() drops the icon; the connection stays for later calls.
    if (auto made = icon->create(); !made) return std::unexpected(made.error());
    icons_.push_back(icon);
    // The caller gets the waking wrapper, while the loop keeps the icon itself.
    return std::make_shared<WakingTrayIcon>(std::move(icon), wake_);
  }

  void run_event_loop(const std::function<void()>& handler) override {
    if (!display_) return;
    {
      std::lock_guard lock(loop_mutex_);
      // A stop that came before the loop started makes it return at once.
      if (stopping_) return;
      looping_ = true;
      // Records the loop's thread, so stop_event_loop() can tell a call made from inside the loop.
      loop_thread_ = std::this_thread::get_id();
    }
    // Clears looping_ and wakes a waiting stop_event_loop() however this function returns.
    LoopEnd end(*this);
    while (!stopping_) {
      // Every queued event goes to every icon, then to the caller's handler once per event.
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        for (auto& icon : icons_) icon->handle(event);
        handler();
      }
      // Between batches each icon applies queued changes and runs timers that are due.
      for (auto& icon : icons_) icon->tick();
      // The requests of tick() may have read events into Xlib's queue, where poll() does
      // not see them.
      if (XPending(display_)) continue;
      std::optional<Clock::time_point> due;
      for (auto& icon : icons_)
        if (auto next = icon->next_due(); next && (!due || *next < *due)) due = next;
      int timeout_ms = -1;
      if (due) {
        // Rounded up, so poll() does not wake just before the time and spin; a time already past
        // gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
        timeout_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
            left.count(), 0, std::numeric_limits<int>::max()));
      }
      // Sleeps until the server sends something, another thread changes an icon or a
      // timer of tick() is due.
      struct pollfd wait[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_->fd(), POLLIN, 0}};
      // The wake counter is emptied only when it fired; X events are read at the top of the loop.
      if (poll(wait, 2, timeout_ms) > 0 && (wait[1].revents & POLLIN)) wake_->clear();
    }
  }

  void stop_event_loop(std::chrono::milliseconds limit) override {
    std::unique_lock lock(loop_mutex_);
    // Set under the lock; the signal wakes a loop asleep in poll() so it sees the flag.
    stopping_ = true;
    if (wake_) wake_->signal();
    // From the loop's own thread (its connection broke): the loop ends when this returns.
    if (looping_ && loop_thread_ == std::this_thread::get_id()) return;
    // A loop whose connection broke never ends, and the break may come while this waits:
    // it is looked for every few milliseconds.
    const auto until = Clock::now() + limit;
    // Waits at most limit, in 10 ms steps, and stops early once a display loss has been reported.
    while (looping_ && !display_loss_reported() && Clock::now() < until)
      loop_ended_.wait_for(lock, std::chrono::milliseconds(10));
  }

 private:
  class LoopEnd {
   public:
    explicit LoopEnd(X11TrayFacility& facility) : facility_(facility) {}
    ~LoopEnd() {
      std::lock_guard lock(facility_.loop_mutex_);
      facility_.looping_ = false;
      facility_.loop_ended_.notify_all();
    }
    LoopEnd(const LoopEnd&) = delete;
    LoopEnd& operator=(const LoopEnd&) = delete;

   private:
    X11TrayFacility& facility_;
  };

  std::mutex loop_mutex_;
  std::condition_variable loop_ended_;
  // Atomic because the loop reads it without the lock. It is never cleared, so once stopped the
  // loop cannot be run again.
  std::atomic<bool> stopping_{false};
  // looping_ and loop_thread_ are read and written under loop_mutex_.
  bool looping_ = false;
  std::thread::id loop_thread_;
  std::shared_ptr<const LoopWake> wake_;
  Display* display_ = nullptr;
  // The loop's own reference to each icon; icons are never removed.
  std::vector<std::shared_ptr<X11TrayIcon>> icons_;
};

}  // namespace

Provider<TrayFacility>& tray_facility_provider() {
  static Provider<TrayFacility> provider(
      []() -> std::unique_ptr<TrayFacility> { return std::make_unique<X11TrayFacility>(); });
  return provider;
}

}  // namespace brevalink::platform
