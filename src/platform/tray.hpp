// The tray-icon facility: an icon in the desktop's system tray with a tooltip and a popup
// menu, served by a window event loop on the thread that made it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/provider.hpp"

namespace brevalink {

// What the facility sends when the icon is clicked or a menu entry chosen. Compared and
// hashed by variant and value.
struct TrayEvent {
  struct ItemNumber {
    std::uint32_t value;
    bool operator==(const ItemNumber&) const = default;
  };
  struct Click {
    bool operator==(const Click&) const = default;
  };
  struct DoubleClick {
    bool operator==(const DoubleClick&) const = default;
  };
  struct ItemKey {
    std::string value;
    bool operator==(const ItemKey&) const = default;
  };

  std::variant<ItemNumber, Click, DoubleClick, ItemKey> value;

  TrayEvent() : value(ItemNumber{0}) {}
  TrayEvent(ItemNumber v) : value(v) {}
  TrayEvent(Click v) : value(v) {}
  TrayEvent(DoubleClick v) : value(v) {}
  TrayEvent(ItemKey v) : value(std::move(v)) {}

  bool operator==(const TrayEvent&) const = default;
  // ItemNumber and ItemKey: the events of menu entries.
  bool is_item() const {
    return std::holds_alternative<ItemNumber>(value) || std::holds_alternative<ItemKey>(value);
  }
};

std::string describe(const TrayEvent& event);  // "ItemNumber(3)", "Click", ...

}  // namespace brevalink

template <>
struct std::hash<brevalink::TrayEvent> {
  std::size_t operator()(const brevalink::TrayEvent& event) const noexcept;
};

namespace brevalink::platform {

// Straight RGBA, rows top-down, 4 bytes per pixel.
struct TrayPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const TrayPicture&) const = default;
};

enum class TrayEntryKind : std::uint8_t { Plain, Checkable, Separator, Submenu };

struct TrayMenuEntry {
  TrayEntryKind kind = TrayEntryKind::Plain;
  std::string label;
  TrayEvent event;  // sent when the entry is chosen
  bool checked = false;
  bool disabled = false;
  std::optional<TrayPicture> picture;
  std::vector<TrayMenuEntry> children;  // Submenu only
};

struct TrayColour {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const TrayColour&) const = default;
};

// How the menu and the tooltip look; the program passes its toolkit theme's values.
struct TrayStyle {
  std::string font_family = "sans";  // a fontconfig family
  int menu_font_size = 14;           // pixels
  int tooltip_font_size = 13;        // pixels
  TrayColour menu_background{246, 246, 246};
  TrayColour menu_text{20, 20, 20};
  TrayColour disabled_text{150, 150, 150};
  TrayColour highlight{53, 132, 228};
  TrayColour highlight_text{255, 255, 255};
  TrayColour separator{200, 200, 200};
  TrayColour border{120, 120, 120};
  TrayColour tooltip_background{255, 255, 225};
  TrayColour tooltip_text{0, 0, 0};
  TrayColour tooltip_border{80, 80, 80};
  // The font library keeps process-wide state without locks of its own. A program whose
  // toolkit draws text with it on another thread passes the lock that thread draws under:
  // every use of the library by the facility runs inside this call.
  std::function<void(const std::function<void()>&)> font_lock;
};

struct TrayIconSpec {
  // Called on the facility's thread for each event; must not block.
  std::function<void(TrayEvent)> send;
  TrayPicture picture;
  std::string tooltip;
  std::optional<TrayEvent> left_click;
  std::optional<TrayEvent> double_click;
  std::optional<TrayEvent> right_click;  // the right button opens the menu either way
  std::vector<TrayMenuEntry> menu;
  TrayStyle style;
};

// A shown icon. Its methods may be called from any thread; each wakes the loop thread,
// which applies them.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void set_picture(TrayPicture picture) = 0;
  virtual void set_tooltip(std::string tooltip) = 0;
  // The check mark of the checkable entry that sends `entry`.
  virtual void set_checked(const TrayEvent& entry, bool checked) = 0;
};

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;
  // Makes the icon; called on the thread that will run the loop.
  virtual std::expected<std::shared_ptr<TrayIcon>, std::string> create_icon(TrayIconSpec spec) = 0;
  // Serves the icons made on this thread, calling the handler once per event. Between
  // events it sleeps until the next event, a change made through an icon's methods or its
  // own next timer. Returns only when the facility is shut down.
  virtual void run_event_loop(const std::function<void()>& handler) = 0;
  // At the program's end: makes run_event_loop return and waits up to `limit` until it
  // has, so the loop's connection is no longer used.
  virtual void stop_event_loop(std::chrono::milliseconds /*limit*/) {}
};

Provider<TrayFacility>& tray_facility_provider();
inline TrayFacility& tray_facility() { return tray_facility_provider().get(); }

}  // namespace brevalink::platform
