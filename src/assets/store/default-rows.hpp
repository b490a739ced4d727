// The rows that a new `settings` or `softwares_list` table is filled with.
#pragma once

#include <span>
#include <string_view>

namespace brevalink {

struct DefaultRow {
  std::string_view name;
  std::string_view label;
  bool active;
};

// In insertion order, so a new table gives them the ids 1, 2, 3, ... in this order.
std::span<const DefaultRow> default_softwares();
std::span<const DefaultRow> default_settings();

}  // namespace brevalink
