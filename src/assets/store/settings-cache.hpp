// In-memory copies of the two settings tables, read on the typing engine's frequent paths
// without touching the database. Each cache is an immutable snapshot swapped in whole, so
// readers never wait for a reload.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brevalink {

using SettingsMap = std::unordered_map<std::string, bool>;
using ActiveApps = std::vector<std::string>;

// The current snapshots; never null.
std::shared_ptr<const SettingsMap> settings_map();
std::shared_ptr<const ActiveApps> active_apps();

std::expected<void, std::string> load_settings_cache();
std::expected<void, std::string> load_active_apps_cache();

bool has_setting(std::string_view name);
bool get_setting(std::string_view name);

}  // namespace brevalink
