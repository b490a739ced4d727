#include <cstdio>
#include <cstdlib>

#include "assets/store/configuration.hpp"
#include "assets/ui/ui-thread.hpp"
#include "main/command-line.hpp"
#include "main/program-end.hpp"
#include "main/process-start.hpp"
#include "main/start-app.hpp"

int main(int argc, char** argv) {
  using namespace brevalink;
  const Args args = parse_args(argc, argv);
  apply_args(args);
  // Before the first window: a dialog of the start ends as every later window does.
  watch_program_end();

  auto fail = [](const MainError& error) {
    std::fputs((format_main_error(error) + "\n").c_str(), stderr);
    return EXIT_FAILURE;
  };
  // A settings file that cannot be read or parsed is reported, not silently ignored; the
  // dialog reaches a user started from the menu or at login, who has no console.
  if (const auto& error = configuration_error()) {
    const MainError failure{"InvalidData", *error};
    fail(failure);
    show_main_error_and_exit(failure);
  }
  auto folder = application_folder(args);
  if (!folder) return fail(folder.error());
  auto lock = take_instance_lock(*folder);
  if (!lock) return fail(lock.error());

  // The lock is held for the life of the process: the UI loop never returns.
  static auto held_lock = std::move(*lock);
  ui_thread_main([args] { start_app(args); });
  return EXIT_SUCCESS;
}
