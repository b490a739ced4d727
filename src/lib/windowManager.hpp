// Which executable owns the window in front, and whether expansion may act there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brevalink {

struct WindowInfo {
  std::string exe_name;  // UTF-8 file name of the executable; empty when unknown
  std::uint32_t pid = 0;  // 0 when there is no foreground window
};

// Executables in which expansion never acts, whatever the enabled list says.
const std::vector<std::string>& ignored_processes();

// The pid of the last enabled application found in front; never cleared.
std::optional<std::uint32_t> last_foreground_pid();

WindowInfo get_foreground_window_info();

// True when expansion is allowed in the foreground application, one of `enabled_apps`.
// Moving to another process of an enabled application calls `on_app_change`, which empties
// the typed buffer. The caller hands both in: they live in the layers above.
bool check_foreground_app(const std::vector<std::string>& enabled_apps, void (*on_app_change)());

}  // namespace brevalink
