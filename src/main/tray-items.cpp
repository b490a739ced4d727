/*
 * Builds the tray menu once and handles what the user does with the tray icon and its entries.
 * tray_definition() returns a definition made on its first call, whose Active entry starts checked
 * as active_flag is at that moment. Double-clicking the icon or choosing Active switches expansion
 * through set_active. Settings and Close run on detached threads, and Close ends the program only
 * after the user confirms.
 */
#include "main/tray-items.hpp"

#include <cstdlib>
#include <thread>

#include "assets/config-panel/software_about.hpp"
#include "assets/ui/message-dialog.hpp"
#include "main/activation-switch.hpp"
#include "main/program-end.hpp"
#include "lib/process-flags.hpp"
#include "assets/config-panel/settings-panel.hpp"

namespace brevalink {

namespace {

TrayMenuItem entry(const char* label, TrayItemKind kind, void (*handler)(TrayEvent)) {
  TrayMenuItem item;
  item.label = label;
  item.kind = kind;
  item.callback = make_tray_callback(handler);
  return item;
}

TrayMenuItem separator() {
  TrayMenuItem item;
  item.kind = TrayItemKind::Separator;
  return item;
}

}  // namespace

std::shared_ptr<const TrayDefinition> init_tray_definition() {
  TrayMenuItem active = entry("Active", TrayItemKind::Checkable, on_active_item);
  active.id = TrayItemId(std::string("active_item"));
  active.checked = active_flag.load();

  auto definition = std::make_shared<TrayDefinition>();
  definition->name = "BrevaLink";
  definition->icon.assign(active_icon.begin(), active_icon.end());
  definition->items = {
      std::move(active),
      separator(),
      entry("Settings", TrayItemKind::Item, on_settings_item),
      entry("Manage", TrayItemKind::Item, on_manage_item),
      entry("About", TrayItemKind::Item, on_about_item),
      separator(),
      entry("Close", TrayItemKind::Item, on_close_item),
  };
  return definition;
}

const std::shared_ptr<const TrayDefinition>& tray_definition() {
  // Built on the first call, with the thread-safe initialisation of a function-local static; every
  // later call returns the same definition.
  static const std::shared_ptr<const TrayDefinition> definition = init_tray_definition();
  return definition;
}

void on_tray_icon_event(TrayEvent event) {
  // Single clicks and every other tray event are ignored.
  if (!std::holds_alternative<TrayEvent::DoubleClick>(event.value)) return;
  // One read: an F3 on the typing worker may flip the flag too.
  const bool on = !active_flag;
  active_flag = on;
  set_active(on, true);
}

void on_active_item(TrayEvent event) {
  // Without a tray handle nothing is switched, and only the debug line is written.
  if (TrayHandle handle = tray_handle.get()) {
    bool checked = false;
    {
      std::lock_guard lock(handle->mutex);
      // An item whose check state is unknown counts as unchecked, so the click then switches
      // expansion on.
      checked = handle->icon.get_item_checked(event).value_or(false);
    }
    set_active(!checked, true);
  }
  debug_print("Active Item Clicked");
}

void on_settings_item(TrayEvent) {
  debug_print("Settings Panel");
  // Detached so that the tray callback returns without waiting for the panel to close.
  std::thread(open_settings_panel_thread).detach();
}

void open_settings_panel_thread() {
  auto answer = call_on_ui_thread(settings_panel_ui, std::nullopt);
  if (!answer) return;
  // Only a Flag answer set to true is logged; any other answer is ignored.
  if (const auto* flag = answer->get_if<UiValue::Flag>(); flag && flag->value)
    debug_print("Settings Panel closed");
}

void on_manage_item(TrayEvent) {}

void on_about_item(TrayEvent) {
  debug_print("about view");
  call_on_ui_thread(show_about_window, std::nullopt);
}

void on_close_item(TrayEvent) {
  debug_print("Close Item Clicked");
  std::thread(confirm_close_thread).detach();
}

void confirm_close_thread() {
  auto answer = ask_confirmation("Close BrevaLink", "Are you sure you want to close BrevaLink?");
  // A declined or failed dialog leaves the program running.
  if (answer && *answer) end_program({EndCause::Close, 0, {}});
}

}  // namespace brevalink
