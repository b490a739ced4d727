#include <cstdio>
#include <cstdlib>

#include "assets/store/configuration.hpp"
#include "assets/ui/ui-thread.hpp"
#include "main/command-line.hpp"
#include "main/process-start.hpp"
#include "main/start-app.hpp"

int main(int argc, char** argv) {
  using namespace brevalink;
  const Args args = parse_args(argc, argv);
  apply_args(args);

  auto fail = [](const MainError& error) {
    std::fputs((format_main_error(error) + "\n").c_str(), stderr);
    return EXIT_FAILURE;
  };
  // A settings file that cannot be parsed is reported, not silently ignored.
  if (const auto& error = configuration_error()) return fail({"InvalidData", *error});
  auto folder = application_folder(args);
  if (!folder) return fail(folder.error());
  auto lock = take_instance_lock(*folder);
  if (!lock) return fail(lock.error());

  // The lock is held for the life of the process: the UI loop never returns.
  static auto held_lock = std::move(*lock);
  ui_thread_main([args] { start_app(args); });
  return EXIT_SUCCESS;
}
