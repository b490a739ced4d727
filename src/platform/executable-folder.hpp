// Where the running program's executable lies, so that an installed program finds the
// data installed beside it whatever the folder it was started from.
#pragma once

#include <filesystem>
#include <optional>

namespace brevalink::platform {

// The absolute folder of the running executable; nothing when the system does not tell.
std::optional<std::filesystem::path> executable_folder();

}  // namespace brevalink::platform
