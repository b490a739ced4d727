#include "assets/store/settings-cache.hpp"

#include <mutex>

#include "assets/store/settings-store.hpp"

namespace brevalink {

namespace {

// The lock is held only to copy or swap the pointer, never while a reload reads the
// database. (libstdc++ 12's atomic shared_ptr hides its lock from the thread sanitizer.)
template <typename T>
class Snapshot {
 public:
  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  void set(std::shared_ptr<const T> next) {
    std::lock_guard lock(mutex_);
    current_.swap(next);
  }  // the old content is freed here, outside the lock

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> current_ = std::make_shared<const T>();
};

Snapshot<SettingsMap>& settings_snapshot() {
  static Snapshot<SettingsMap> snapshot;
  return snapshot;
}

Snapshot<ActiveApps>& active_apps_snapshot() {
  static Snapshot<ActiveApps> snapshot;
  return snapshot;
}

}  // namespace

std::shared_ptr<const SettingsMap> settings_map() { return settings_snapshot().get(); }
std::shared_ptr<const ActiveApps> active_apps() { return active_apps_snapshot().get(); }

// Reloads of one cache never interleave: the one that ends last gives the content.
std::expected<void, std::string> load_settings_cache() {
  static std::mutex reload;
  std::lock_guard lock(reload);
  auto rows = list_settings();
  if (!rows) return std::unexpected(rows.error());
  // Entries are overwritten, never removed.
  auto next = std::make_shared<SettingsMap>(*settings_map());
  for (const auto& row : *rows) {
    if (auto record = convert_row_to_app_record(row))
      next->insert_or_assign(std::string(record->name), record->active);
  }
  settings_snapshot().set(std::move(next));
  return {};
}

std::expected<void, std::string> load_active_apps_cache() {
  static std::mutex reload;
  std::lock_guard lock(reload);
  auto rows = list_softwares();
  if (!rows) return std::unexpected(rows.error());
  auto next = std::make_shared<ActiveApps>();
  for (const auto& row : *rows) {
    auto record = convert_row_to_app_record(row);
    if (record && record->active) next->emplace_back(record->name);
  }
  active_apps_snapshot().set(std::move(next));
  return {};
}

bool has_setting(std::string_view name) {
  auto map = settings_map();
  return map->find(std::string(name)) != map->end();
}

bool get_setting(std::string_view name) {
  auto map = settings_map();
  auto found = map->find(std::string(name));
  return found != map->end() && found->second;
}

}  // namespace brevalink
