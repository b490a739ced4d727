#include "main/start-app.hpp"

#include <cstdlib>

#include "assets/splash-screen/index.hpp"
#include "assets/store/data-map.hpp"
#include "assets/store/settings-cache.hpp"
#include "assets/ui/message-dialog.hpp"

namespace brevalink {

namespace {

void require(const std::expected<void, std::string>& step, const char* step_text) {
  if (!step) fail_start(step_text);
}

}  // namespace

void fail_start(const std::string& step_text) {
  debug_printf("Error happened: {}", step_text);
  show_message(ResponseKind::Error, "Something is not going correctly; please try again.");
  std::exit(-1);
}

void start_app(Args args) {
  require(load_settings_cache(), "Error at update software settings");

  if (args.autostart && has_setting("auto_start_up") && !get_setting("auto_start_up")) {
    debug_print("Autostart disabled");
    std::exit(0);
  }

  if (!splash_shown) {
    splash_shown = true;
    splash_window = call_on_ui_thread(build_splash_window, std::nullopt);
  }

  require(load_data_map(), "Error loading data map");

  require(load_active_apps_cache(), "Error at update working window list");

  debug_print("Started");

  if (splash_window && splash_window->get_if<UiValue::Widget>())
    call_on_ui_thread(hide_window_ui, splash_window);
}

}  // namespace brevalink
