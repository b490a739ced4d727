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

// True when expansion is allowed in the foreground application. Moving to another
// process of an enabled application empties the typed buffer.
bool check_foreground_app();

}  // namespace brevalink
