/*
 * Builds one fixed-size window with a menu bar and four pages that share the area under it: two
 * check-button lists read from the database when the window is built, and two help views.
 * show_page hides every page in settings_panel_pages and shows one, retitling the window each
 * time. settings_panel_ui builds the window on the first request only, then gives each new
 * requester a fresh answer channel whose sender lives in the window's event handler, so hiding or
 * closing the window sends Flag true to the latest requester. Each check button carries its row id
 * as callback data; toggling writes that row and reloads the matching cache.
 */
#include "assets/config-panel/settings-panel.hpp"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Help_View.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Scroll.H>
#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>

#include "assets/store/configuration.hpp"
#include "assets/store/data-folder.hpp"
#include "assets/store/settings-cache.hpp"
#include "assets/store/settings-store.hpp"
#include "assets/ui/event-window.hpp"
#include "assets/ui/flex.hpp"
#include "assets/ui/ico-image.hpp"
#include "platform/web-opener.hpp"

namespace brevalink {

// True from the moment a requester has a receiver until Exit or a hide or close answers it; a
// request while true only raises the window.
bool settings_panel_open = false;
EventWindow* settings_panel_window = nullptr;
// Filled once in build_panel; show_page hides each of these before showing one.
std::vector<Fl_Group*> settings_panel_pages;
Fl_Group* settings_page = nullptr;
Fl_Group* apps_page = nullptr;
Fl_Group* faq_page = nullptr;
Fl_Group* learn_page = nullptr;

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 500;
// Pages start below the 30-pixel menu bar.
constexpr int kPageY = 40;
constexpr int kPageWidth = kWidth;
constexpr int kPageHeight = kHeight - kPageY;
constexpr Fl_Font kTimes = 8;
constexpr Fl_Font kTimesBold = 9;

struct ListPage {
  const char* heading;
  // Read when the page is built, so changes in the table appear only in a newly built panel.
  std::expected<SqlRows, std::string> (*listing)();
  const char* failure;
  int pack_x;
  int pack_width;
  // Added to 40 pixels per row for the pack's height: 12 rows give 480 for the settings list and
  // 490 for the apps list.
  int pack_extra_height;
  // Each button of the list gets this callback, with the row id as its data.
  Fl_Callback* toggle;
};

const ListPage kSettingsList{"BrevaLink settings options",
                             list_settings,
                             "Fail to load setting list!",
                             9,
                             kPageWidth - 20,
                             0,
                             on_setting_toggle};
const ListPage kAppsList{"Select applications for BrevaLink to be active",
                         list_softwares,
                         "Fail to load softwares list!",
                         10,
                         kPageWidth - 32,
                         10,
                         on_app_toggle};

// A null page leaves every page hidden, since the loop hides them all first.
void show_page(Fl_Group* page, std::string_view ending) {
  if (settings_panel_window) {
    settings_panel_window->copy_label(
        fmt::format("{} {} {} | {}", "BrevaLink", "V2.1.3.0", "Patent Pending", ending).c_str());
  }
  for (Fl_Group* each : settings_panel_pages) each->hide();
  if (page) page->show();
}

Fl_Group* begin_page(const char* heading) {
  // A new group becomes the toolkit's current group, so every widget created until end_page calls
  // end() lands inside this page.
  auto* page = new Fl_Group(0, kPageY, kPageWidth, kPageHeight);
  auto* title = new Fl_Box(0, 35, kPageWidth - 10, 40, heading);
  title->labelfont(kTimesBold);
  title->labelsize(20);
  title->labelcolor(fl_rgb_color(128, 128, 128));
  title->align(FL_ALIGN_CENTER);
  return page;
}

Fl_Group* end_page(Fl_Group* page) {
  page->end();
  // Pages start hidden; only show_page makes one visible.
  page->hide();
  return page;
}

// Fl_Scroll makes its scrollbars at the theme's size and brings them to its own size only
// in its first drawing, after it has drawn the rows clipped to the wider bars: the
// difference stayed the list area's colour until the next full redraw. So the bars start
// at their own size, where that drawing puts them.
void size_scrollbars(Fl_Scroll& scroll, int size) {
  scroll.scrollbar_size(size);
  // The box offsets give the area inside the frame; the vertical bar sits on its right edge and
  // the horizontal bar on its bottom edge, each stopping size pixels short so the corner square is
  // left to neither.
  const int x = scroll.x() + Fl::box_dx(scroll.box());
  const int y = scroll.y() + Fl::box_dy(scroll.box());
  const int w = scroll.w() - Fl::box_dw(scroll.box());
  const int h = scroll.h() - Fl::box_dh(scroll.box());
  scroll.scrollbar.resize(x + w - size, y, size, h - size);
  scroll.hscrollbar.resize(x, y + h - size, w - size, size);
}

Fl_Group* build_list_page(const ListPage& spec) {
  Fl_Group* page = begin_page(spec.heading);
  auto* scroll = new Fl_Scroll(5, 80, kPageWidth - 10, kPageHeight - 60);
  scroll->color(fl_rgb_color(237, 237, 237));
  scroll->box(FL_ENGRAVED_BOX);
  size_scrollbars(*scroll, 10);

  auto rows = spec.listing();
  if (!rows) {
    // Inside the frame, so the area needs no scrollbars.
    auto* failure = new Fl_Box(scroll->x() + 10, scroll->y() + 10, scroll->w() - 20,
                               scroll->h() - 20, spec.failure);
    failure->labelfont(kTimesBold);
    failure->labelsize(20);
    failure->labelcolor(fl_rgb_color(255, 0, 0));
    failure->align(FL_ALIGN_CENTER);
  } else {
    // Height counts every row returned, including rows skipped below.
    const int height = 40 * static_cast<int>(rows->size()) + spec.pack_extra_height;
    auto* pack = new Fl_Pack(spec.pack_x, 85, spec.pack_width, height);
    pack->type(Fl_Pack::VERTICAL);
    pack->spacing(1);
    for (const SqlRow& row : *rows) {
      auto record = convert_row_to_app_record(row);
      // A row that does not convert gets no line; the rest keep their order.
      if (!record) continue;
      // A column whose one child, the button, is laid out to the row's full size.
      auto* line = new Fl_Flex(spec.pack_x, 85, spec.pack_width, 35, Fl_Flex::COLUMN);
      line->gap(5);
      line->box(FL_EMBOSSED_BOX);
      line->color(fl_rgb_color(255, 255, 255));
      // The label is copied into the widget so it outlives record.
      line->copy_label(std::string(record->label).c_str());
      line->labelfont(kTimes);
      line->labelsize(14);
      line->align(FL_ALIGN_CENTER);
      auto* button = new Fl_Check_Button(line->x(), line->y(), line->w(), line->h());
      button->value(record->active ? 1 : 0);
      button->callback(spec.toggle,
                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(record->id)));
      line->end();
    }
    pack->end();
  }
  scroll->end();
  return end_page(page);
}

Fl_Group* build_help_page(const char* heading, const char* text) {
  Fl_Group* page = begin_page(heading);
  auto* view = new Fl_Help_View(5, 80, kPageWidth - 10, kPageHeight - 60);
  view->color(fl_rgb_color(254, 254, 254));
  view->box(FL_ENGRAVED_BOX);
  view->scrollbar_size(10);  // before value(), which lays the text out
  view->value(text);
  return end_page(page);
}

void build_panel() {
  auto* window = new EventWindow(kWidth, kHeight, "BrevaLink");
  window->xclass("BrevaLinkSettings");
  window->color(fl_rgb_color(239, 239, 239));
  // The window keeps its own copy of the icon; an unreadable file leaves it without one.
  if (Fl_ICO_Image icon(picture_file("./images/logo.ico").c_str()); !icon.fail() && icon.w() > 0)
    window->icon(static_cast<const Fl_RGB_Image*>(&icon));

  auto* menu = new Fl_Menu_Bar(0, 0, kWidth, 30);
  menu->color(fl_rgb_color(254, 254, 254));
  // Labels end in a tab and on_panel_menu compares the whole label, tab included, so a label
  // changed here must change there too.
  menu->add("&File/Settings\t", 0, on_panel_menu);
  menu->add("&File/Select Apps\t", 0, on_panel_menu, nullptr, FL_MENU_DIVIDER);
  menu->add("&File/Exit\t", 0, on_panel_menu);
  menu->add("&Help/FAQ\t", 0, on_panel_menu);
  menu->add("&Help/Learn Shorthand\t", 0, on_panel_menu);
  menu->add("&Help/Support\t", 0, on_panel_menu);

  // faq_html is a string_view with no promise of a closing zero; this static string gives c_str()
  // a terminated buffer that lasts past this function.
  static const std::string faq(faq_html);
  settings_page = build_list_page(kSettingsList);
  apps_page = build_list_page(kAppsList);
  faq_page = build_help_page("FAQ", faq.c_str());
  learn_page = build_help_page("Shorthand instructions", "");
  window->end();
  // With no resizable child and equal minimum and maximum, the window stays 800 by 500.
  window->resizable(nullptr);
  window->size_range(kWidth, kHeight, kWidth, kHeight);

  settings_panel_window = window;
  settings_panel_pages = {settings_page, apps_page, faq_page, learn_page};
  // Opens on the settings list and sets the first title.
  show_settings_page();
}

UiReceiver attach_answer_channel() {
  auto [sender, receiver] = make_channel<UiValue>();
  // Replaces any earlier handler, so the earlier sender is dropped and only the newest requester
  // hears the hide.
  settings_panel_window->on_event(
      [sender = std::move(sender)](int event) { return on_panel_window_event(sender, event); });
  return std::move(receiver);
}

void show_in_front() {
  settings_panel_window->show();
  settings_panel_window->take_focus();
  bring_window_to_front(settings_panel_window);
}

std::uint64_t row_id(void* data) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
}

}  // namespace

// Checking the window too means a cleared flag with an existing window reattaches rather than only
// raising it.
std::optional<UiReceiver> settings_panel_ui(std::optional<UiValue>) {
  if (settings_panel_open && settings_panel_window) {
    show_in_front();
    return std::nullopt;
  }
  // Built once; later requests reuse the same widgets and the lists read at that time.
  if (!settings_panel_window) build_panel();
  // A new requester replaces the earlier one, which has had its answer.
  UiReceiver receiver = attach_answer_channel();
  settings_panel_open = true;
  show_in_front();
  return receiver;
}

void show_settings_page() { show_page(settings_page, "Settings"); }
void show_apps_page() { show_page(apps_page, "Apps"); }
void show_faq_page() { show_page(faq_page, "FAQ"); }
void show_learn_page() { show_page(learn_page, "Learn Shorthand"); }

void on_panel_menu(Fl_Widget* widget, void*) {
  const Fl_Menu_Item* item = static_cast<Fl_Menu_*>(widget)->mvalue();
  if (!item || !item->label()) return;
  const std::string_view label = item->label();
  if (label == "Settings\t") {
    show_settings_page();
  } else if (label == "Select Apps\t") {
    show_apps_page();
  } else if (label == "FAQ\t") {
    show_faq_page();
  } else if (label == "Learn Shorthand\t") {
    show_learn_page();
  } else if (label == "Exit\t") {
    // Cleared first, so a request arriving after Exit builds a new channel instead of only raising
    // the window.
    settings_panel_open = false;
    if (settings_panel_window) settings_panel_window->hide();  // answers through the hide
  } else if (label == "Support\t") {
    (void)platform::web_opener().get().open(configuration().support_page_address, settings_environment_prefix);
  }
}

bool on_panel_window_event(const Sender<UiValue>& answer, int event) {
  // Both events answer, so any way of dismissing the window reaches the requester.
  if (event == FL_HIDE || event == FL_CLOSE) {
    if (settings_panel_window) settings_panel_window->hide();
    // With no window left shown the toolkit's wait returns at once without flushing, so
    // the hide would not reach the display.
    Fl::flush();
    // Cleared here as well, since closing by the window frame does not pass through Exit.
    settings_panel_open = false;
    (void)answer.send(UiValue{UiValue::Flag{true}});
  }
  return false;  // the event takes its normal course
}

void on_setting_toggle(Fl_Widget* button, void* id) {
  // Any nonzero button value counts as checked.
  const bool state = static_cast<Fl_Check_Button*>(button)->value() != 0;
  (void)set_setting_active(row_id(id), state);
  (void)load_settings_cache();
}

void on_app_toggle(Fl_Widget* button, void* id) {
  const bool state = static_cast<Fl_Check_Button*>(button)->value() != 0;
  (void)set_software_active(row_id(id), state);
  (void)load_active_apps_cache();
}

}  // namespace brevalink
