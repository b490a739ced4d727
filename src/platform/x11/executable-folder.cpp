/*
 * Finds the folder of the running executable through /proc/self/exe.
 */
#include "platform/executable-folder.hpp"

#include <system_error>

namespace brevalink::platform {

std::optional<std::filesystem::path> executable_folder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // A failed read or a relative link gives no folder.
  if (error || !executable.is_absolute()) return std::nullopt;
  return executable.parent_path();
}

}  // namespace brevalink::platform
