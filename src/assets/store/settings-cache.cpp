#include "assets/store/settings-cache.hpp"

#include <atomic>

namespace brevalink {

namespace {

template <typename T>
class Snapshot {
 public:
  std::shared_ptr<const T> get() const { return current_.load(); }
  void set(std::shared_ptr<const T> next) { current_.store(std::move(next)); }

 private:
  std::atomic<std::shared_ptr<const T>> current_{std::make_shared<const T>()};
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

// Filled from the settings store once it exists.
std::expected<void, std::string> load_settings_cache() { return {}; }
std::expected<void, std::string> load_active_apps_cache() { return {}; }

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
