// An in-memory tray for tests: records the icon's state and lets a test click the icon,
// open the menu and choose entries. The loop waits until stop(); it has no events of its
// own, since the gestures send their events straight away.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/tray.hpp"

namespace brevalink::platform::fake {

class FakeTrayIcon final : public TrayIcon {
 public:
  explicit FakeTrayIcon(TrayIconSpec spec) : spec_(std::move(spec)) {}

  void set_picture(TrayPicture picture) override {
    std::lock_guard lock(mutex_);
    spec_.picture = std::move(picture);
    ++pictures_set_;
  }
  void set_tooltip(std::string tooltip) override {
    std::lock_guard lock(mutex_);
    spec_.tooltip = std::move(tooltip);
    ++tooltips_set_;
  }
  void set_checked(const TrayEvent& entry, bool checked) override {
    std::lock_guard lock(mutex_);
    if (TrayMenuEntry* found = find(spec_.menu, entry)) found->checked = checked;
  }

  TrayPicture picture() {
    std::lock_guard lock(mutex_);
    return spec_.picture;
  }
  std::string tooltip() {
    std::lock_guard lock(mutex_);
    return spec_.tooltip;
  }
  std::vector<TrayMenuEntry> menu() {
    std::lock_guard lock(mutex_);
    return spec_.menu;
  }
  int pictures_set() {
    std::lock_guard lock(mutex_);
    return pictures_set_;
  }
  int tooltips_set() {
    std::lock_guard lock(mutex_);
    return tooltips_set_;
  }
  TrayIconSpec spec() {
    std::lock_guard lock(mutex_);
    return spec_;
  }

  // The events the real icon sends for these gestures.
  void click() { send(spec().left_click); }
  void double_click() {
    auto s = spec();
    send(s.left_click);
    send(s.double_click);
    send(s.left_click);
  }
  void right_click() {
    send(spec().right_click);
    std::lock_guard lock(mutex_);
    ++menus_opened_;
  }
  int menus_opened() {
    std::lock_guard lock(mutex_);
    return menus_opened_;
  }
  // Chooses the enabled, non-separator entry with this label; false when there is none.
  bool choose(const std::string& label) {
    auto s = spec();
    const TrayMenuEntry* found = find_label(s.menu, label);
    if (!found) return false;
    s.send(found->event);
    return true;
  }
  // Drops the event sender, as when the icon goes away.
  void release_sender() {
    std::lock_guard lock(mutex_);
    spec_.send = nullptr;
  }

 private:
  void send(const std::optional<TrayEvent>& event) {
    std::function<void(TrayEvent)> sender;
    {
      std::lock_guard lock(mutex_);
      sender = spec_.send;
    }
    if (event && sender) sender(*event);
  }
  static TrayMenuEntry* find(std::vector<TrayMenuEntry>& entries, const TrayEvent& event) {
    for (auto& entry : entries) {
      if (entry.kind == TrayEntryKind::Checkable && entry.event == event) return &entry;
      if (TrayMenuEntry* inner = find(entry.children, event)) return inner;
    }
    return nullptr;
  }
  static const TrayMenuEntry* find_label(const std::vector<TrayMenuEntry>& entries,
                                         const std::string& label) {
    for (const auto& entry : entries) {
      if (entry.kind != TrayEntryKind::Separator && entry.kind != TrayEntryKind::Submenu &&
          !entry.disabled && entry.label == label)
        return &entry;
      if (const TrayMenuEntry* inner = find_label(entry.children, label)) return inner;
    }
    return nullptr;
  }

  std::mutex mutex_;
  TrayIconSpec spec_;
  int pictures_set_ = 0;
  int tooltips_set_ = 0;
  int menus_opened_ = 0;
};

class FakeTrayFacility final : public TrayFacility {
 public:
  ~FakeTrayFacility() override { stop(); }

  // The next create_icon fails with this text.
  void fail_next_create(std::string error) {
    std::lock_guard lock(mutex_);
    create_error_ = std::move(error);
  }

  std::expected<std::shared_ptr<TrayIcon>, std::string> create_icon(TrayIconSpec spec) override {
    std::lock_guard lock(mutex_);
    if (!create_error_.empty()) return std::unexpected(std::exchange(create_error_, {}));
    icon_ = std::make_shared<FakeTrayIcon>(std::move(spec));
    changed_.notify_all();
    return icon_;
  }

  void run_event_loop(const std::function<void()>&) override {
    std::unique_lock lock(mutex_);
    ++loops_running_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopped_; });
    --loops_running_;
    changed_.notify_all();
  }

  // Ends the loops and drops the icon's sender, so the dispatcher ends as well.
  void stop() {
    std::shared_ptr<FakeTrayIcon> icon;
    {
      std::unique_lock lock(mutex_);
      stopped_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return loops_running_ == 0; });
      icon = icon_;
    }
    if (icon) icon->release_sender();
  }

  std::shared_ptr<FakeTrayIcon> icon() {
    std::lock_guard lock(mutex_);
    return icon_;
  }
  int loops_running() {
    std::lock_guard lock(mutex_);
    return loops_running_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  std::string create_error_;
  std::shared_ptr<FakeTrayIcon> icon_;
  int loops_running_ = 0;
};

}  // namespace brevalink::platform::fake
