// The settings panel: the settings list, the application list, the FAQ and the Learn
// Shorthand page in one window, built once on the UI thread and shown again on request.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "assets/ui/ui-channel.hpp"
#include "assets/ui/ui-thread.hpp"

class Fl_Group;
class Fl_Widget;

namespace brevalink {

class EventWindow;

// Panel state, touched only on the UI thread.
extern bool settings_panel_open;
extern EventWindow* settings_panel_window;
extern std::vector<Fl_Group*> settings_panel_pages;
extern Fl_Group* settings_page;
extern Fl_Group* apps_page;
extern Fl_Group* faq_page;
extern Fl_Group* learn_page;

// The FAQ page's fixed text.
extern const std::string_view faq_html;

// UI function; the argument is ignored. Shown already: brings it to the front and answers
// nothing. Otherwise shows it (building it the first time) and answers a receiver on which
// Flag true arrives once the window is hidden or closed.
std::optional<UiReceiver> settings_panel_ui(std::optional<UiValue> argument);

void show_settings_page();
void show_apps_page();
void show_faq_page();
void show_learn_page();

// Callback of every menu entry; acts on the chosen entry's label.
void on_panel_menu(Fl_Widget* menu, void*);
// For every event of the window: a hide or close answers the requester with Flag true.
bool on_panel_window_event(const Sender<UiValue>& answer, int event);
// Check-button callbacks; the data is the row's id. Write the row, then reload the cache.
void on_setting_toggle(Fl_Widget* button, void* id);
void on_app_toggle(Fl_Widget* button, void* id);

}  // namespace brevalink
