/*
 * Sets up the real typing path for tests, as start-up does, and loads JSON data maps into the
 * reverse tree. Every listener is added before start_hook. Only after the hook runs are the flags
 * set, the window sensor started and the typed buffer reset.
 */
#include "support/typing_listeners.hpp"

#include <fstream>
#include <mutex>
#include <stdexcept>

#include "assets/typing-path.hpp"
#include "assets/typing-worker.hpp"
#include "assets/window-sensor.hpp"
#include "lib/MouseKeyboardHook.V2.hpp"
#include "lib/ReverseTree.V13.hpp"
#include "lib/process-flags.hpp"

namespace brevalink::testing {

void start_typing_listeners() {
  static std::once_flag once;
  // call_once makes later calls return at once; if the lambda throws, the flag stays unset and the
  // next call tries again.
  std::call_once(once, [] {
    Hook& hook = hook_instance();
    hook.add_key_press_listener([](KeyEvent event) {
      if (active_flag && app_allowed) submit_key_event(std::move(event));
    });
    hook.add_key_release_listener([](KeyEvent) {});
    hook.add_click_listener([](ButtonEvent) {
      app_allowed = check_foreground_app();
      if (app_allowed && active_flag) reset_typed_buffer();
    });
    hook.add_drag_listener([](ButtonEvent) {});
    hook.add_move_listener([](double, double) {});
    hook.add_shortcut_listener([](ShortcutCode) {});
    hook.start_hook();
    active_flag = true;
    // app_allowed is computed here as well as on clicks, so key presses before the first click
    // already see a foreground result.
    app_allowed = check_foreground_app();
    start_window_sensor();
    reset_typed_buffer();
  });
}

void load_tree_fixture(const std::filesystem::path& json_file) {
  std::ifstream in(json_file);
  // A missing or unreadable file raises an error naming the path; malformed JSON throws from parse
  // instead.
  if (!in) throw std::runtime_error("cannot read " + json_file.string());
  load_reverse_tree(reverse_tree, nlohmann::ordered_json::parse(in));
}

}  // namespace brevalink::testing
