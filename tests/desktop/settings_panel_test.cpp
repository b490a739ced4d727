#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "assets/config-panel/settings-panel.hpp"
#include "assets/store/configuration.hpp"
#include "assets/store/settings-cache.hpp"
#include "platform/fake/web-opener.hpp"
#include "support/desktop_session.hpp"
#include "support/store_fixture.hpp"
#include "support/ui_test_helpers.hpp"

namespace brevalink::testing {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// What the panel shows, and what it writes, can take a while on a loaded machine.
constexpr auto kPanelWait = 60s;
bool panel_shows(const std::function<bool()>& condition) { return wait_until(condition, kPanelWait); }

// The panel's X window while it is mapped; empty otherwise.
std::string visible_panel() {
  auto found =
      run_command({"xdotool", "search", "--onlyvisible", "--classname", "BrevaLinkSettings"});
  return found.exit_code == 0 ? first_line(found.output) : "";
}

std::string window_title(const std::string& window) {
  return first_line(run_command({"xdotool", "getwindowname", window}).output);
}

void click(const std::string& window, int x, int y) {
  run_command({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
               "click", "1"});
}

// A requester on a worker thread of its own, as the tray's "Settings" entry makes it.
class PanelRequest {
 public:
  PanelRequest()
      : thread_([this] {
          answer_ = call_on_ui_thread(settings_panel_ui, std::nullopt);
          done_ = true;
        }) {}
  ~PanelRequest() {
    if (thread_.joinable()) thread_.detach();
  }
  bool done() const { return done_; }
  // Waits for the answer; true when it is Flag true.
  bool answered_true() {
    if (!wait_until([&] { return done_.load(); }, kPanelWait)) return false;
    thread_.join();
    const auto* flag = answer_ ? answer_->get_if<UiValue::Flag>() : nullptr;
    return flag && flag->value;
  }
  bool answered_nothing() {
    if (!wait_until([&] { return done_.load(); }, kPanelWait)) return false;
    thread_.join();
    return !answer_;
  }

 private:
  std::atomic<bool> done_{false};
  std::optional<UiValue> answer_;
  std::thread thread_;
};

int visible_windows() {
  auto found = run_command({"xdotool", "search", "--onlyvisible", "--name", ""});
  return static_cast<int>(std::count(found.output.begin(), found.output.end(), '\n'));
}

// Chooses a menu entry with the mouse: the menu's title, then, once its popup is mapped,
// the entry (0 is the first; the File divider is thin enough not to shift the pitch).
void choose(const std::string& window, std::string_view menu, int entry) {
  const int x = menu == "File" ? 20 : 65;
  const int before = visible_windows();
  click(window, x, 15);
  ASSERT_TRUE(panel_shows([&] { return visible_windows() > before; })) << "menu " << menu;
  click(window, x + 20, 40 + entry * 21);
  // The popup is gone (and with "Exit" the panel too).
  ASSERT_TRUE(panel_shows([&] { return visible_windows() <= before; }));
}

struct Entry {
  std::string_view menu;
  int index;
};
constexpr Entry kSettings{"File", 0}, kSelectApps{"File", 1}, kExit{"File", 2}, kFaq{"Help", 0},
    kLearn{"Help", 1}, kSupport{"Help", 2};

// The check buttons of a page, in their order: "1" checked, "0" not.
std::vector<std::string> buttons_of(Fl_Group* page) {
  std::vector<std::string> states;
  std::function<void(Fl_Widget*)> walk = [&](Fl_Widget* widget) {
    if (auto* button = dynamic_cast<Fl_Check_Button*>(widget)) {
      states.push_back(button->value() ? "1" : "0");
      return;
    }
    if (auto* group = widget->as_group())
      for (int i = 0; i < group->children(); ++i) walk(group->child(i));
  };
  if (page) walk(page);
  return states;
}

bool has_label(Fl_Group* page, std::string_view text) {
  bool found = false;
  std::function<void(Fl_Widget*)> walk = [&](Fl_Widget* widget) {
    if (widget->label() && text == widget->label() && widget->visible()) found = true;
    if (auto* group = widget->as_group())
      for (int i = 0; i < group->children(); ++i) walk(group->child(i));
  };
  if (page) walk(page);
  return found;
}

// UI functions that report the panel's widgets to the test's worker.
std::optional<UiReceiver> page_buttons_ui(std::optional<UiValue> argument) {
  const auto* which = argument ? argument->get_if<UiValue::Text>() : nullptr;
  Fl_Group* page = which && which->text == "apps" ? apps_page : settings_page;
  UiValue::Map map;
  auto states = buttons_of(page);
  for (std::size_t i = 0; i < states.size(); ++i) map.entries[std::to_string(i)] = states[i];
  map.entries["count"] = std::to_string(states.size());
  map.entries["settings failure"] =
      has_label(settings_page, "Fail to load setting list!") ? "1" : "0";
  map.entries["apps failure"] = has_label(apps_page, "Fail to load softwares list!") ? "1" : "0";
  return ready_receiver(UiValue{std::move(map)});
}

std::map<std::string, std::string> page_buttons(const char* page) {
  auto answer = call_on_ui_thread(page_buttons_ui, UiValue{UiValue::Text{page}});
  const auto* map = answer ? answer->get_if<UiValue::Map>() : nullptr;
  return map ? map->entries : std::map<std::string, std::string>{};
}

// Row i of a list page, in window coordinates: rows of 35 and 1 between, from y 85.
int row_y(int row) { return 85 + row * 36 + 17; }

using Rgb = std::array<int, 3>;

// The colours of a rectangle of the window's own pixels, row by row.
std::vector<Rgb> window_pixels(const std::string& window, int x, int y, int w, int h) {
  const std::string crop = fmt::format("{}x{}+{}+{}", w, h, x, y);
  auto result =
      run_command({"/usr/bin/import", "-window", window, "-crop", crop, "-depth", "8", "txt:-"});
  std::vector<Rgb> pixels;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    Rgb rgb{};
    const auto open = line.find(": (");
    if (open != std::string::npos &&
        std::sscanf(line.c_str() + open, ": (%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) == 3)
      pixels.push_back(rgb);
  }
  return pixels;
}

bool all_white(const std::vector<Rgb>& pixels, std::size_t count) {
  return pixels.size() == count && std::all_of(pixels.begin(), pixels.end(), [](const Rgb& p) {
           return p == Rgb{255, 255, 255};
         });
}

std::string text_of(const std::vector<Rgb>& pixels) {
  std::string text;
  for (const Rgb& p : pixels) text += fmt::format("({},{},{}) ", p[0], p[1], p[2]);
  return text;
}

class SettingsPanel : public ::testing::Test {
 protected:
  void open_and_find(std::string& window) {
    ASSERT_TRUE(panel_shows([&] { return !(window = visible_panel()).empty(); })) << "the panel is not shown";
  }
  DesktopSession session;
  TempAppFolder folder;
};

TEST_F(SettingsPanel, AnswersTrueWhenClosedExitedOrIconifiedAndKeepsItsPage) {
  const int status = run_with_ui_loop([&] {
    std::string window;
    {
      PanelRequest first;
      ASSERT_NO_FATAL_FAILURE(open_and_find(window));
      EXPECT_EQ(window_title(window), "BrevaLink V2.1.3.0 Patent Pending | Settings");
      auto icon = run_command({"xprop", "-id", window, "_NET_WM_ICON"}).output;
      EXPECT_NE(icon.find("48 x 48"), std::string::npos)
          << "the icon of ./images/logo.ico: " << icon.substr(0, 200);
      session.screenshot("settings-panel-settings");

      // A request while shown only raises it and gets no answer; the first still waits.
      PanelRequest second;
      EXPECT_TRUE(second.answered_nothing());
      EXPECT_FALSE(first.done());
      EXPECT_FALSE(visible_panel().empty());

      // The close button, through the window manager.
      session.activate(window);
      run_command({"xdotool", "key", "--clearmodifiers", "alt+F4"});
      EXPECT_TRUE(first.answered_true());
      EXPECT_TRUE(panel_shows([] { return visible_panel().empty(); }));
    }
    {
      PanelRequest again;
      ASSERT_NO_FATAL_FAILURE(open_and_find(window));
      choose(window, kFaq.menu, kFaq.index);
      EXPECT_TRUE(panel_shows([&] { return window_title(window).ends_with("| FAQ"); }));
      session.screenshot("settings-panel-faq");
      // Further down: the fourth answer with its examples (an artifact to look at).
      run_command({"xdotool", "mousemove", "--window", window, "400", "300", "click", "--repeat",
                   "10", "--delay", "20", "5"});
      session.screenshot("settings-panel-faq-examples");
      choose(window, kLearn.menu, kLearn.index);
      EXPECT_TRUE(panel_shows([&] { return window_title(window).ends_with("| Learn Shorthand"); }));
      session.screenshot("settings-panel-learn");
      choose(window, kSelectApps.menu, kSelectApps.index);
      EXPECT_TRUE(panel_shows([&] { return window_title(window).ends_with("| Apps"); }));
      session.screenshot("settings-panel-apps");
      choose(window, kExit.menu, kExit.index);
      EXPECT_TRUE(again.answered_true());
      EXPECT_TRUE(panel_shows([] { return visible_panel().empty(); }));
    }
    {
      // Reopened on the page last chosen, with its title; minimising counts as hiding.
      PanelRequest third;
      ASSERT_NO_FATAL_FAILURE(open_and_find(window));
      EXPECT_EQ(window_title(window), "BrevaLink V2.1.3.0 Patent Pending | Apps");
      run_command({"xdotool", "windowminimize", window});
      EXPECT_TRUE(third.answered_true());
      EXPECT_TRUE(panel_shows([] { return visible_panel().empty(); }));
    }
    {
      PanelRequest fourth;
      ASSERT_NO_FATAL_FAILURE(open_and_find(window));
      choose(window, kSettings.menu, kSettings.index);
      EXPECT_TRUE(panel_shows([&] { return window_title(window).ends_with("| Settings"); }));
      // "Support" hands the support page's address to the desktop and leaves the panel open.
      auto& opener = static_cast<platform::FakeWebOpener&>(
          platform::web_opener().install(std::make_unique<platform::FakeWebOpener>()));
      opener.fail(true);
      choose(window, kSupport.menu, kSupport.index);
      EXPECT_TRUE(panel_shows([&] { return opener.opened().size() == 1; }));
      EXPECT_EQ(opener.opened().at(0), configuration().support_page_address);
      EXPECT_FALSE(fourth.done());
      choose(window, kExit.menu, kExit.index);
      EXPECT_TRUE(fourth.answered_true());
    }
  });
  EXPECT_EQ(status, 0) << "the UI child's failures are printed above";
}

// The first drawing of each list page draws its rows whole: no strip of the list area's
// colour where the scroll area's hidden scrollbars would be.
TEST_F(SettingsPanel, ListRowsAreWholeFromTheFirstDrawing) {
  const int status = run_with_ui_loop([&] {
    PanelRequest request;
    std::string window;
    ASSERT_NO_FATAL_FAILURE(open_and_find(window));
    // Settings: the one row ends at x 789; the vertical bar, hidden, would end at 793.
    std::vector<Rgb> right_end;
    EXPECT_TRUE(panel_shows([&] {
      right_end = window_pixels(window, 770, row_y(0), 16, 1);
      return !right_end.empty() && right_end.front() == Rgb{255, 255, 255};
    })) << "the row is drawn";
    session.screenshot("settings-panel-first-drawing");
    EXPECT_TRUE(all_white(right_end, 16))
        << "just inside the row's right end: " << text_of(right_end);

    // Select Apps: the last visible row (y 445 to 480) runs under the hidden horizontal bar,
    // which would start 10 pixels above the area's inner bottom at 478.
    choose(window, kSelectApps.menu, kSelectApps.index);
    ASSERT_TRUE(panel_shows([&] { return window_title(window).ends_with("| Apps"); }));
    std::vector<Rgb> last_row;
    EXPECT_TRUE(panel_shows([&] {
      last_row = window_pixels(window, 100, 455, 1, 13);
      return !last_row.empty() && last_row.front() == Rgb{255, 255, 255};
    })) << "the row is drawn";
    session.screenshot("settings-panel-apps-first-drawing");
    EXPECT_TRUE(all_white(last_row, 13)) << "through the last visible row: " << text_of(last_row);

    choose(window, kExit.menu, kExit.index);
    EXPECT_TRUE(request.answered_true());
  });
  EXPECT_EQ(status, 0) << "the UI child's failures are printed above";
}

TEST_F(SettingsPanel, CheckButtonsWriteTheRowAndTheEngineFollows) {
  const int status = run_with_ui_loop([&] {
    ASSERT_TRUE(load_settings_cache());
    ASSERT_TRUE(load_active_apps_cache());
    PanelRequest request;
    std::string window;
    ASSERT_NO_FATAL_FAILURE(open_and_find(window));
    RawDatabase raw(folder.database());

    // The row is written in the button's callback. The file is read only once the button
    // shows the click: a read of the test's own while the panel writes would make that
    // write fail, as the program's connection does not wait for a lock.
    click(window, 400, row_y(0));
    ASSERT_TRUE(panel_shows([&] { return page_buttons("settings")["0"] == "0"; }));
    EXPECT_EQ(raw.query("SELECT typeof(active), active FROM settings WHERE rowid=1"), (Rows{{"integer", "0"}}));
    EXPECT_FALSE(get_setting("auto_start_up"));
    EXPECT_TRUE(has_setting("auto_start_up"));
    click(window, 400, row_y(0));
    ASSERT_TRUE(panel_shows([&] { return page_buttons("settings")["0"] == "1"; }));
    EXPECT_EQ(raw.query("SELECT active FROM settings"), Rows{{"1"}});
    EXPECT_TRUE(get_setting("auto_start_up"));

    choose(window, kSelectApps.menu, kSelectApps.index);
    ASSERT_TRUE(panel_shows([&] { return window_title(window).ends_with("| Apps"); }));
    auto enabled = [](std::string_view name) {
      auto apps = active_apps();
      return std::find(apps->begin(), apps->end(), name) != apps->end();
    };
    ASSERT_TRUE(enabled("POWERPNT.EXE"));
    click(window, 400, row_y(2));  // id 3
    ASSERT_TRUE(panel_shows([&] { return page_buttons("apps")["2"] == "0"; }));
    EXPECT_EQ(raw.query("SELECT active FROM softwares_list WHERE rowid=3"), Rows{{"0"}});
    EXPECT_FALSE(enabled("POWERPNT.EXE"));
    EXPECT_TRUE(enabled("WINWORD.EXE"));

    // A write that fails (another connection's lock) leaves the button as the user set it.
    ASSERT_EQ(raw.exec("BEGIN EXCLUSIVE"), "");
    click(window, 400, row_y(1));  // id 2, off by default
    EXPECT_TRUE(panel_shows([&] { return page_buttons("apps")["1"] == "1"; }));
    ASSERT_EQ(raw.exec("ROLLBACK"), "");
    EXPECT_EQ(raw.query("SELECT active FROM softwares_list WHERE rowid=2"), (Rows{{"false"}}));
    EXPECT_FALSE(enabled("EXCEL.EXE"));

    choose(window, kExit.menu, kExit.index);
    EXPECT_TRUE(request.answered_true());
  });
  EXPECT_EQ(status, 0) << "the UI child's failures are printed above";
}

TEST_F(SettingsPanel, FailedListingShowsTheRedTextAndTheRestWorks) {
  {
    RawDatabase raw(folder.database());
    // A settings table that cannot be listed, and an application row that does not convert.
    ASSERT_EQ(raw.exec("CREATE TABLE settings (other TEXT);"
                       "CREATE TABLE softwares_list (name TEXT,label TEXT,active BOOLEAN);"
                       "INSERT INTO softwares_list VALUES ('gedit','gedit','true'),"
                       " ('nolabel', NULL, 'true'), ('kate','Kate',2)"),
              "");
  }
  const int status = run_with_ui_loop([&] {
    PanelRequest request;
    std::string window;
    ASSERT_NO_FATAL_FAILURE(open_and_find(window));
    auto settings = page_buttons("settings");
    EXPECT_EQ(settings["settings failure"], "1");
    EXPECT_EQ(settings["count"], "0");
    session.screenshot("settings-panel-failed-listing");

    auto apps = page_buttons("apps");
    EXPECT_EQ(apps["apps failure"], "0");
    EXPECT_EQ(apps["count"], "2") << "the row without a label is not shown";
    EXPECT_EQ(apps["0"], "1");
    EXPECT_EQ(apps["1"], "0") << "active 2 is not on";

    choose(window, kSelectApps.menu, kSelectApps.index);
    ASSERT_TRUE(panel_shows([&] { return window_title(window).ends_with("| Apps"); }));
    RawDatabase raw(folder.database());
    click(window, 400, row_y(1));  // Kate, rowid 3
    ASSERT_TRUE(panel_shows([&] { return page_buttons("apps")["1"] == "1"; }));
    EXPECT_EQ(raw.query("SELECT active FROM softwares_list WHERE rowid=3"), Rows{{"1"}});
    EXPECT_EQ(*active_apps(), (ActiveApps{"gedit", "kate"}));
    session.screenshot("settings-panel-apps-without-bad-row");
    choose(window, kExit.menu, kExit.index);
    EXPECT_TRUE(request.answered_true());
  });
  EXPECT_EQ(status, 0) << "the UI child's failures are printed above";
}

}  // namespace
}  // namespace brevalink::testing
