/*
 * Runs the tray icon on two detached threads joined by unbounded channels. The tray thread builds
 * the platform menu from the definition, fills the shared handler map, decodes the ICO bytes and
 * asks the platform facility for the icon. It sends the resulting handle back over a one-shot
 * channel, which start_tray waits on before starting the dispatcher. The facility's send callback
 * pushes each event to the dispatcher, which calls every listener in the process-wide list and
 * then the handler stored for a menu entry's key. TrayIcon remembers the shown bytes, tooltip and
 * check states, so repeating an unchanged value makes no platform call.
 */
#include "assets/tray-bar.hpp"

#include <FL/Fl.H>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "assets/ui/ico-image.hpp"
#include "assets/ui/theme.hpp"
#include "assets/ui/ui-thread.hpp"
#include "platform/thread-name.hpp"

namespace brevalink {
namespace {

using namespace std::chrono_literals;

// An unbounded multi-producer channel. A receive fails once the queue is empty and every
// sender is gone.
template <class T>
class Channel {
 public:
  // Shared by every Sender and the Receiver; `senders` counts live Sender objects, and the channel
  // is closed once that count falls to zero.
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    int senders = 0;
  };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    // A copy goes through the counting constructor, so each copy keeps the channel open on its
    // own; assignment is deleted so the count cannot drift.
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      std::lock_guard lock(state_->mutex);
      // Waking all waiters lets a blocked recv see the zero count and return, instead of sleeping
      // on a queue that can no longer grow.
      if (--state_->senders == 0) state_->ready.notify_all();
    }
    void send(T value) const {
      std::lock_guard lock(state_->mutex);
      state_->queue.push_back(std::move(value));
      state_->ready.notify_one();
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::expected<T, std::string> recv() {
      std::unique_lock lock(state_->mutex);
      // Values queued before the last sender left are still handed out; a receive fails only when
      // the queue is empty and the count is zero.
      state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
      if (state_->queue.empty())
        return std::unexpected(std::string("receiving on a closed channel"));
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return value;
    }

   private:
    std::shared_ptr<State> state_;
  };

  // The Sender sits behind a shared_ptr so a thread can hold it and release it with reset, which
  // closes the channel when no other copy remains.
  static std::pair<std::shared_ptr<Sender>, Receiver> make() {
    auto state = std::make_shared<State>();
    return {std::make_shared<Sender>(state), Receiver(state)};
  }
};

using EventChannel = Channel<TrayEvent>;
using HandleChannel = Channel<TrayHandle>;

std::optional<platform::TrayPicture> decode_picture(std::span<const std::uint8_t> bytes,
                                                    std::string* error = nullptr) {
  auto picture = decode_ico(bytes);
  if (!picture) {
    // The error text is written only when the caller passed somewhere to put it.
    if (error) *error = picture.error();
    return std::nullopt;
  }
  return platform::TrayPicture{picture->width, picture->height, std::move(picture->rgba)};
}

TrayEvent event_key(const TrayMenuItem& item, std::uint32_t& counter) {
  // The counter is pre-incremented, so with counter 0 the first unnamed item gets 1 and the next
  // gets 2.
  if (!item.id) return TrayEvent::ItemNumber{++counter};
  if (auto* number = std::get_if<std::uint32_t>(&*item.id)) return TrayEvent::ItemNumber{*number};
  return TrayEvent::ItemKey{std::get<std::string>(*item.id)};
}

void collect_checks(const std::vector<platform::TrayMenuEntry>& entries,
                    std::unordered_map<TrayEvent, bool>& checks) {
  for (const auto& entry : entries) {
    if (entry.kind == platform::TrayEntryKind::Checkable) checks[entry.event] = entry.checked;
    // Children are searched whatever the entry's kind, so checkable entries inside submenus are
    // found too.
    collect_checks(entry.children, checks);
  }
}

platform::TrayColour tray_colour(theme::Rgb c) { return {c.r, c.g, c.b}; }

// The menu and the tooltip in the theme of the program's windows, as the toolkit draws a
// popup menu: its normal size, the selection colour behind the lit entry.
platform::TrayStyle tray_style() {
  platform::TrayStyle style;
  style.font_family = theme::font_family;
  style.menu_font_size = theme::normal_font_size;
  style.tooltip_font_size = theme::tooltip_font_size;
  style.menu_background = tray_colour(theme::background);
  style.menu_text = tray_colour(theme::foreground);
  // As the toolkit dims an inactive label: a third of the text colour on the background.
  auto dimmed = [](theme::Rgb text, theme::Rgb back) {
    auto mix = [](std::uint8_t t, std::uint8_t b) {
      // Weights 33 and 67 out of 100: white text (255) on black (0) gives 255*33/100 = 84. The int
      // arithmetic tops out at 25500, so it cannot overflow.
      return static_cast<std::uint8_t>((t * 33 + b * 67) / 100);
    };
    return platform::TrayColour{mix(text.r, back.r), mix(text.g, back.g), mix(text.b, back.b)};
  };
  style.disabled_text = dimmed(theme::foreground, theme::background);
  style.highlight = tray_colour(theme::selection);
  style.highlight_text = tray_colour(theme::selection_text);
  // The theme's raised frame: the background darkened to 70 %.
  auto frame = [](theme::Rgb c) {
    // 70 % of each channel with integer division: 200 becomes 140, and 15 becomes 10.
    auto dark = [](std::uint8_t v) { return static_cast<std::uint8_t>(v * 7 / 10); };
    return platform::TrayColour{dark(c.r), dark(c.g), dark(c.b)};
  };
  style.separator = frame(theme::background);
  style.border = frame(theme::background);
  style.tooltip_background = tray_colour(theme::tooltip_background);
  style.tooltip_text = tray_colour(theme::tooltip_text);
  style.tooltip_border = tray_colour(theme::tooltip_text);
  // The toolkit draws its text through the same font library on the UI thread, which holds
  // its lock except while it waits.
  style.font_lock = [](const std::function<void()>& work) {
    // Until the UI channel is ready, the work runs without the toolkit lock.
    if (!ui_channel_ready.load()) return work();
    Fl::lock();
    work();
    Fl::unlock();
  };
  return style;
}

// The facility serves its window by itself; the loop's events need nothing from here.
void tray_loop_handler() {}

void tray_thread(std::shared_ptr<EventChannel::Sender> events,
                 std::shared_ptr<HandleChannel::Sender> handle_sender,
                 std::shared_ptr<const TrayDefinition> definition,
                 std::shared_ptr<TrayHandlerMap> handlers) {
  platform::name_this_thread("tray");
  std::uint32_t counter = 0;
  // The menu is built before the handle is sent, so every handler is in the map before start_tray
  // can start the dispatcher.
  auto menu = build_tray_menu(definition->items, counter, *handlers);

  std::string error;
  auto picture = decode_picture(definition->icon, &error);
  if (!picture) {
    fmt::print(stderr, "Icon loading error: {}\n", error);
    return;  // dropping the handle sender makes start_tray fail
  }
  platform::TrayIconSpec spec;
  // The lambda holds its own copy of the sender; after the reset below, the dispatcher's receive
  // fails once this function is destroyed and the queue is drained.
  spec.send = [events](TrayEvent event) { events->send(std::move(event)); };
  spec.picture = *picture;
  spec.tooltip = definition->name;
  spec.left_click = TrayEvent::Click{};
  spec.double_click = TrayEvent::DoubleClick{};
  spec.menu = menu;
  spec.style = tray_style();
  events.reset();  // the facility keeps the only sender from here on

  auto& facility = platform::tray_facility();
  auto shown = facility.create_icon(std::move(spec));
  // Returning here also drops the handle sender unsent, so start_tray's receive reports a closed
  // channel.
  if (!shown) {
    fmt::print(stderr, "tray icon build failed: {}\n", shown.error());
    return;
  }
  // The icon bytes and name are copied in so later calls can compare against them; the menu
  // supplies the starting check states.
  auto handle = std::make_shared<LockedTrayIcon>(*shown, definition->icon, definition->name, menu);
  handle_sender->send(std::move(handle));
  handle_sender.reset();

  facility.run_event_loop(tray_loop_handler);
}

void tray_event_dispatch_thread(EventChannel::Receiver events,
                                std::shared_ptr<TrayListenerList> listeners,
                                std::shared_ptr<TrayHandlerMap> handlers) {
  platform::name_this_thread("tray-dispatch");
  // The loop ends only when the channel is closed and empty.
  while (auto event = events.recv()) {
    // The listener lock is held through the handler calls below as well, so add_tray_listener
    // waits for the whole dispatch. Handlers run under both the map lock and their own lock.
    std::lock_guard listener_lock(listeners->mutex);
    for (const auto& listener : listeners->listeners) listener(*event);
    if (event->is_item()) {
      std::lock_guard map_lock(handlers->mutex);
      auto found = handlers->handlers.find(*event);
      if (found != handlers->handlers.end() && found->second) {
        std::lock_guard callback_lock(found->second->mutex);
        if (found->second->call) found->second->call(*event);
      }
    }
    // Only after an event: while none comes, the receive above sleeps.
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

TrayHandleSlot tray_handle;

TrayCallback make_tray_callback(std::function<void(TrayEvent)> call) {
  auto callback = std::make_shared<LockedTrayCallback>();
  callback->call = std::move(call);
  return callback;
}

std::shared_ptr<TrayListenerList> init_tray_listeners() {
  // The mutex makes racing first calls create one list and return the same pointer.
  static std::mutex made_mutex;
  static std::shared_ptr<TrayListenerList> list;
  std::lock_guard lock(made_mutex);
  if (!list) list = std::make_shared<TrayListenerList>();
  return list;
}

void add_tray_listener(TrayListener listener) {
  auto list = init_tray_listeners();
  std::lock_guard lock(list->mutex);
  list->listeners.push_back(std::move(listener));
}

TrayIcon::TrayIcon(std::shared_ptr<platform::TrayIcon> shown, std::vector<std::uint8_t> icon_bytes,
                   std::string tooltip, const std::vector<platform::TrayMenuEntry>& menu)
    : shown_(std::move(shown)), icon_bytes_(std::move(icon_bytes)), tooltip_(std::move(tooltip)) {
  // Only entries built as Checkable, at any depth, get a state; set_item_checked refuses every
  // other key.
  collect_checks(menu, checks_);
}

bool TrayIcon::set_item_checked(const TrayEvent& key, bool checked) {
  auto found = checks_.find(key);
  if (found == checks_.end()) return false;
  found->second = checked;
  // The cached state is updated before the platform call, so get_item_checked reflects the request
  // even if the facility ignores it.
  shown_->set_checked(key, checked);
  return true;
}

std::optional<bool> TrayIcon::get_item_checked(const TrayEvent& key) const {
  auto found = checks_.find(key);
  if (found == checks_.end()) return std::nullopt;
  return found->second;
}

std::expected<void, std::string> TrayIcon::set_tray_icon(std::span<const std::uint8_t> ico_bytes) {
  // Equal means the same length and bytes; an empty span against empty stored bytes also counts as
  // unchanged.
  if (std::equal(ico_bytes.begin(), ico_bytes.end(), icon_bytes_.begin(), icon_bytes_.end()))
    return {};
  std::string error;
  auto picture = decode_picture(ico_bytes, &error);
  if (!picture) return std::unexpected(fmt::format("Icon loading error: {}", error));
  shown_->set_picture(std::move(*picture));
  // Stored only after a successful decode, so a failed one leaves both the shown picture and the
  // compared bytes as they were.
  icon_bytes_.assign(ico_bytes.begin(), ico_bytes.end());
  return {};
}

void TrayIcon::set_tray_tooltip(const std::string& tooltip) {
  if (tooltip == tooltip_) return;
  shown_->set_tooltip(tooltip);
  tooltip_ = tooltip;
}

void TrayHandleSlot::store(TrayHandle handle) {
  std::lock_guard lock(mutex_);
  handle_ = std::move(handle);
}

TrayHandle TrayHandleSlot::get() const {
  std::lock_guard lock(mutex_);
  return handle_;
}

std::vector<platform::TrayMenuEntry> build_tray_menu(const std::vector<TrayMenuItem>& items,
                                                     std::uint32_t& counter,
                                                     TrayHandlerMap& handlers) {
  std::vector<platform::TrayMenuEntry> entries;
  for (const TrayMenuItem& item : items) {
    // The key is taken before the separator and label checks, so every item uses a number: for
    // [separator, item, item] without ids, the keys are 1, 2 and 3.
    TrayEvent key = event_key(item, counter);
    if (item.kind == TrayItemKind::Separator) {
      entries.push_back({.kind = platform::TrayEntryKind::Separator, .event = key});
      continue;
    }
    if (!item.label) continue;  // its number stays used
    platform::TrayMenuEntry entry;
    entry.label = *item.label;
    entry.event = key;
    entry.disabled = item.disabled.value_or(false);
    // A picture that fails to decode is silently left out, because no error string is passed.
    if (item.icon) entry.picture = decode_picture(*item.icon);
    if (item.callback) {
      std::lock_guard lock(handlers.mutex);
      // A later item with the same key replaces the earlier handler.
      handlers.handlers[key] = item.callback;
    }
    switch (item.kind) {
      case TrayItemKind::Checkable:
        entry.kind = platform::TrayEntryKind::Checkable;
        entry.checked = item.checked.value_or(false);
        break;
      case TrayItemKind::Submenu:
        entry.kind = platform::TrayEntryKind::Submenu;
        // Children continue the same counter depth-first: a submenu numbered 2 with two children
        // gives them 3 and 4, and its next sibling gets 5.
        entry.children = build_tray_menu(item.children, counter, handlers);
        break;
      default:
        entry.kind = platform::TrayEntryKind::Plain;
        break;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::expected<TrayHandle, std::string> start_tray(
    std::shared_ptr<const TrayDefinition> definition) {
  auto [event_sender, event_receiver] = EventChannel::make();
  auto [handle_sender, handle_receiver] = HandleChannel::make();
  auto handlers = std::make_shared<TrayHandlerMap>();
  std::thread(tray_thread, std::move(event_sender), std::move(handle_sender), std::move(definition),
              handlers)
      .detach();
  // Blocks until the tray thread sends the handle, or exits without sending, which makes this
  // receive fail.
  auto handle = handle_receiver.recv();
  if (!handle) return std::unexpected(fmt::format("tray initialization error: {}", handle.error()));
  // The dispatcher starts only now; events sent earlier wait in the channel until it runs.
  std::thread(tray_event_dispatch_thread, std::move(event_receiver), init_tray_listeners(),
              handlers)
      .detach();
  return *handle;
}

}  // namespace brevalink
