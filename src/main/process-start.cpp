#include "main/process-start.hpp"

#include <cstdio>
#include <cstdlib>

#include "assets/store/app-folder.hpp"
#include "assets/ui/message-dialog.hpp"
#include "assets/ui/ui-thread.hpp"
#include "main/program-end.hpp"
#include "platform/console.hpp"

namespace brevalink {

std::string format_main_error(const MainError& error) {
  std::string quoted;
  for (char c : error.text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return fmt::format("Error: Custom {{ kind: {}, error: \"{}\" }}", error.kind, quoted);
}

namespace {

// The dialog's text is HTML; the line is shown as it is.
std::string html_text(const std::string& text) {
  std::string html;
  for (char c : text) {
    switch (c) {
      case '&': html += "&amp;"; break;
      case '<': html += "&lt;"; break;
      case '>': html += "&gt;"; break;
      default: html.push_back(c);
    }
  }
  return html;
}

}  // namespace

void show_main_error_and_exit(const MainError& error) {
  ui_thread_main([text = html_text(format_main_error(error))] {
    show_message(ResponseKind::Error, text);
    end_program({EndCause::MainFailed, EXIT_FAILURE, {}});
  });
  // Only reached when a UI loop was already running, which it is not before main's end.
  end_program({EndCause::MainFailed, EXIT_FAILURE, {}});
}

void apply_args(const Args& args) {
  debug_mode = args.debug;
  debug_output = args.debug;
  auto& console = platform::console();
  console.ignore_broken_pipe();
  if (!(args.debug && console.shared())) console.release();
  debug_printf("args: {}", args);
  use_app_data_dir = !args.dev;
}

std::expected<std::filesystem::path, MainError> application_folder(const Args& args) {
  if (args.dev) return std::filesystem::path();
  auto folder = get_app_data_dir();
  if (!folder) return std::unexpected(MainError{"AddrNotAvailable", folder.error()});
  return *folder;
}

std::expected<std::unique_ptr<platform::HeldLock>, MainError> take_instance_lock(
    const std::filesystem::path& folder) {
  auto lock = platform::lock_files().lock_exclusive(folder / "brevalink.lock");
  if (lock) return std::move(*lock);
  if (lock.error() == platform::LockFailure::Open)
    return std::unexpected(MainError{"ConnectionAborted", "Brevalink locking failed."});
  return std::unexpected(MainError{"AddrInUse", "Brevalink already Running."});
}

}  // namespace brevalink
