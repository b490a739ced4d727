// The steps of process start between the command line and the UI loop.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/process-flags.hpp"
#include "platform/lock-file.hpp"

namespace brevalink {

// A failure of main: an error kind and a text, reported as one line on standard error.
struct MainError {
  std::string kind;
  std::string text;
};

// "Error: Custom { kind: KIND, error: "TEXT" }"
std::string format_main_error(const MainError& error);

// For a user who may have no console to read the line on: shows the line of a failure of
// main in the error dialog on the UI loop, then ends the process with exit code 1 once the
// user dismisses it. The caller has already written the line to standard error.
[[noreturn]] void show_main_error_and_exit(const MainError& error);

// Sets the debug flags, keeps the console only for debug in a shared terminal, writes the
// "args: " line and chooses the database folder.
void apply_args(const Args& args);

// The application folder: the working directory (the empty path) with dev, otherwise the
// per-user folder, created when missing.
std::expected<std::filesystem::path, MainError> application_folder(const Args& args);

// Locks "brevalink.lock" in the folder for the life of the process.
std::expected<std::unique_ptr<platform::HeldLock>, MainError> take_instance_lock(
    const std::filesystem::path& folder);

}  // namespace brevalink
