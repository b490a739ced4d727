#include "main/start-app.hpp"

#include <cstdlib>

#include "assets/splash-screen/index.hpp"
#include "assets/store/data-map.hpp"
#include "assets/typing-path.hpp"
#include "assets/typing-worker.hpp"
#include "assets/window-sensor.hpp"
#include "main/activation-switch.hpp"
#include "main/process-start.hpp"
#include "main/program-end.hpp"
#include "main/tray-items.hpp"
#include "assets/store/settings-cache.hpp"

namespace brevalink {

namespace {

void require(const std::expected<void, std::string>& step, const char* step_text) {
  if (!step) fail_start(step_text);
}

}  // namespace

void on_key_event(KeyEvent event) {
  if (active_flag && app_allowed) submit_key_event(std::move(event));
}

void on_mouse_click(ButtonEvent) {
  app_allowed = check_foreground_app();
  if (app_allowed && active_flag) reset_typed_buffer();
}

void on_hook_signal(ShortcutCode code) { submit_shortcut(code, handle_hook_signal); }

void start_app(Args args) {
  require(load_settings_cache(), "Error at update software settings");

  if (args.autostart && has_setting("auto_start_up") && !get_setting("auto_start_up")) {
    debug_print("Autostart disabled");
    end_program({EndCause::AutostartOff, 0, {}});
  }

  if (!splash_shown) {
    splash_shown = true;
    splash_window = call_on_ui_thread(build_splash_window, std::nullopt);
  }

  require(load_data_map(), "Error loading data map");

  auto tray = start_tray(tray_definition());
  if (!tray) fail_start("Failed to open tray icon");
  tray_handle.store(std::move(*tray));
  add_tray_listener(on_tray_icon_event);

  require(load_active_apps_cache(), "Error at update working window list");

  Hook& hook = hook_instance();
  hook.add_key_press_listener(on_key_event);
  hook.add_key_release_listener([](KeyEvent) {});
  hook.add_click_listener(on_mouse_click);
  hook.add_drag_listener([](ButtonEvent) {});
  hook.add_move_listener([](double, double) {});
  hook.add_shortcut_listener(on_hook_signal);
  hook.start_hook();

  debug_print("Started");
  set_active(true, true);

  if (splash_window && splash_window->get_if<UiValue::Widget>())
    call_on_ui_thread(hide_window_ui, splash_window);
}

}  // namespace brevalink
