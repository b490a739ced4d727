// The user's own temporary folder, where downloaded installers are saved.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/provider.hpp"

namespace brevalink::platform {

class TempFolder {
 public:
  virtual ~TempFolder() = default;
  // A folder of the program's own that only this user can enter, created private with
  // its parents when missing, in a folder that nobody else can replace it in.
  virtual std::expected<std::filesystem::path, std::string> user_temp_folder() = 0;
};

Provider<TempFolder>& temp_folder_provider();

// Whether a program saved in the folder can be started from it.
using ProgramsRunFrom = std::function<bool(const std::filesystem::path& folder)>;

// The user's runtime folder when programs run from there, else a folder in the cache.
std::unique_ptr<TempFolder> make_x11_temp_folder();
std::unique_ptr<TempFolder> make_x11_temp_folder(ProgramsRunFrom programs_run_from);

}  // namespace brevalink::platform
