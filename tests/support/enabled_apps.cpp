#include "support/enabled_apps.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "assets/store/settings-cache.hpp"
#include "assets/store/settings-store.hpp"

namespace brevalink::testing {

namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace

void EnabledApps::set(const std::vector<std::string>& names) {
  // The first listing creates the table with its default rows, which are replaced.
  if (auto listed = list_softwares(); !listed) throw std::runtime_error(listed.error());
  RawDatabase database(folder_.database());
  std::string sql = "DELETE FROM softwares_list;";
  // An empty table would be refilled with the default rows on the next listing.
  sql += "INSERT INTO softwares_list (name, label, active) VALUES ('none', 'none', 0);";
  for (const auto& name : names)
    sql += fmt::format("INSERT INTO softwares_list (name, label, active) VALUES ({}, {}, 1);",
                       quoted(name), quoted(name));
  if (auto error = database.exec(sql); !error.empty()) throw std::runtime_error(error);
  if (auto loaded = load_active_apps_cache(); !loaded) throw std::runtime_error(loaded.error());
}

}  // namespace brevalink::testing
