// The program's tray menu and what happens when the user acts on the tray icon.
#pragma once

#include <memory>

#include "assets/tray-bar.hpp"

namespace brevalink {

// `tray_definition`: built on first use by init_tray_definition, never changed.
std::shared_ptr<const TrayDefinition> init_tray_definition();
const std::shared_ptr<const TrayDefinition>& tray_definition();

// The tray listener: a double click switches expansion to the opposite state.
void on_tray_icon_event(TrayEvent event);

void on_active_item(TrayEvent event);
void on_settings_item(TrayEvent event);
void on_manage_item(TrayEvent event);
void on_about_item(TrayEvent event);
void on_close_item(TrayEvent event);

void open_settings_panel_thread();
void confirm_close_thread();

}  // namespace brevalink
