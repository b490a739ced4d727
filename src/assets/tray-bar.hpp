// The tray icon, its menu and the two threads behind them: the tray thread that serves the
// icon and the dispatcher that hands each event to the tray listeners, then to the handler
// of the chosen entry.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "assets/tray-icons.hpp"
#include "platform/tray.hpp"

namespace brevalink {

// A menu entry's handler, behind its own mutex.
struct LockedTrayCallback {
  std::mutex mutex;
  std::function<void(TrayEvent)> call;
};
using TrayCallback = std::shared_ptr<LockedTrayCallback>;
TrayCallback make_tray_callback(std::function<void(TrayEvent)> call);

using TrayItemId = std::variant<std::uint32_t, std::string>;

enum class TrayItemKind : std::uint8_t { Checkable, Separator, Item, Submenu };

struct TrayMenuItem {
  std::vector<TrayMenuItem> children;  // Submenu only
  std::optional<std::string> label;    // an entry without label is left out (separators aside)
  std::optional<TrayItemId> id;        // none: numbered by build_tray_menu
  TrayCallback callback;               // null: no handler
  std::optional<std::vector<std::uint8_t>> icon;  // ICO bytes
  std::optional<bool> checked;
  std::optional<bool> disabled;
  TrayItemKind kind = TrayItemKind::Item;
};

struct TrayDefinition {
  std::string name;  // the first tooltip
  std::vector<TrayMenuItem> items;
  std::vector<std::uint8_t> icon;  // ICO bytes of the first icon
};

// Menu entries' handlers by event key; filled by the tray thread before the handle is
// sent, read by the dispatcher.
struct TrayHandlerMap {
  std::mutex mutex;
  std::unordered_map<TrayEvent, TrayCallback> handlers;
};

using TrayListener = std::function<void(TrayEvent)>;

struct TrayListenerList {
  std::mutex mutex;  // held by the dispatcher while it delivers an event
  std::vector<TrayListener> listeners;
};

// The process-wide listener list, made empty on first use.
std::shared_ptr<TrayListenerList> init_tray_listeners();
// Appends; waits while an event is being dispatched.
void add_tray_listener(TrayListener listener);

// The icon as the program sees it. Not locked itself: callers hold the handle's mutex.
class TrayIcon {
 public:
  TrayIcon(std::shared_ptr<platform::TrayIcon> shown, std::vector<std::uint8_t> icon_bytes,
           std::string tooltip, const std::vector<platform::TrayMenuEntry>& menu);

  // False when no checkable entry has that key.
  bool set_item_checked(const TrayEvent& key, bool checked);
  std::optional<bool> get_item_checked(const TrayEvent& key) const;
  // Nothing is replaced when the bytes equal those shown.
  std::expected<void, std::string> set_tray_icon(std::span<const std::uint8_t> ico_bytes);
  void set_tray_tooltip(const std::string& tooltip);

 private:
  std::shared_ptr<platform::TrayIcon> shown_;
  std::vector<std::uint8_t> icon_bytes_;
  std::string tooltip_;
  std::unordered_map<TrayEvent, bool> checks_;
};

struct LockedTrayIcon {
  template <class... Args>
  explicit LockedTrayIcon(Args&&... args) : icon(std::forward<Args>(args)...) {}
  std::mutex mutex;
  TrayIcon icon;
};
using TrayHandle = std::shared_ptr<LockedTrayIcon>;

// `tray_handle`: empty until start-up stores the result of start_tray.
class TrayHandleSlot {
 public:
  void store(TrayHandle handle);
  TrayHandle get() const;
  // Runs `action` on the icon under the handle's mutex; false when there is no icon yet.
  template <class Action>
  bool with_icon(Action&& action) const {
    TrayHandle handle = get();
    if (!handle) return false;
    std::lock_guard lock(handle->mutex);
    action(handle->icon);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  TrayHandle handle_;
};
extern TrayHandleSlot tray_handle;

// Converts the items into the facility's entries, numbering entries without id from
// counter + 1 (separators count) and entering each callback into the map.
std::vector<platform::TrayMenuEntry> build_tray_menu(const std::vector<TrayMenuItem>& items,
                                                     std::uint32_t& counter,
                                                     TrayHandlerMap& handlers);

// Starts the tray thread and, once it has made the icon, the dispatcher. Called once.
std::expected<TrayHandle, std::string> start_tray(std::shared_ptr<const TrayDefinition> definition);

}  // namespace brevalink
