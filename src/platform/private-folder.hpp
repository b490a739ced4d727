// Folders that only this user can change: made private whatever the umask, and checked
// before anything is kept in them.
#pragma once

#include <filesystem>
#include <system_error>

namespace brevalink::platform {

// Makes the folder and every missing parent with mode 0700, whatever the umask. What is
// already there is left as it is. The error is the system's.
std::error_code create_private_folders(const std::filesystem::path& folder);

// Whether nobody but this user (and root) can rename or replace the folder or any folder
// above it: each is owned by this user or root, and only its owner may write into it
// unless it is sticky, as /tmp is.
bool nobody_else_can_replace(const std::filesystem::path& folder);

}  // namespace brevalink::platform
