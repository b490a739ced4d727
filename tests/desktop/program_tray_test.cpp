// Switching expansion and closing the program from the tray and with F3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "assets/ui/theme.hpp"
#include "support/program_runner.hpp"
#include "support/ui_test_helpers.hpp"

namespace brevalink::testing {
namespace {

// Each test begins with a running program that has xterm enabled, a text target window, and the
// docked tray icon found.
class ProgramTray : public ::testing::Test {
 protected:
  // The tables and the target come before the program starts, so xterm is enabled from the start.
  // The console line, then the toast, then the icon are awaited before any test acts.
  void SetUp() override {
    folders_.write_tables({{"xterm", "XTerm", true}}, {});
    target_ = start_raw_text_target(session_, typed_);
    run_ = std::make_unique<ProgramRun>(folders_, std::vector<std::string>{"--debug"},
                                        Console::Terminal);
    ASSERT_TRUE(run_->wait_for_output("BrevaLink Activated\n")) << run_->output();
    // toasts_ is a member built before SetUp runs, so it also records the start's toast, which the
    // counts in the tests include.
    ASSERT_TRUE(toasts_.wait_for("BrevaLink: Activated"));
    std::optional<std::string> icon;
    ASSERT_TRUE(wait_until([&] { return (icon = docked_tray_icon()).has_value(); }));
    icon_ = *icon;
  }

  // Polls the icon window's name, "BrevaLink" while expansion is on and "BrevaLink (INACTIVE)"
  // while it is off.
  bool tooltip_is(const std::string& text) {
    return wait_until([&] { return window_name(icon_) == text; });
  }

  void double_click_icon() { click_in_window(session_, icon_, 11, 11, 2); }

  void choose(TrayEntry entry) { ASSERT_TRUE(choose_tray_entry(session_, icon_, entry)); }

  // Types the keys into the target and waits until it holds the text wanted.
  std::string type_until(std::string_view keys, const std::string& wanted) {
    // The target is activated and clicked on each call, so the keys reach it even after a menu or
    // dialog took the focus.
    EXPECT_TRUE(session_.activate(target_));
    click_in_window(session_, target_, 40, 40);
    // Qualified to reach the free helper, which this member of the same name hides.
    return testing::type_until(session_, typed_, keys, wanted);
  }

  std::unique_ptr<DesktopSession> desktop_ = open_desktop({.notifications = true, .tray = true});
  DesktopSession& session_ = *desktop_;
  ToastLog toasts_{session_};
  ProgramFolders folders_;
  std::filesystem::path typed_ = folders_.scratch() / "typed.txt";
  std::string target_;
  std::string icon_;
  std::unique_ptr<ProgramRun> run_;
};

TEST_F(ProgramTray, F3SwitchesOffAndOnWithoutAToast) {
  // The key still reaches the target, which writes its escape sequence.
  const std::string f3 = "\x1bOR";
  ASSERT_TRUE(session_.activate(target_));
  session_.xdotool({"key", "F3"});
  EXPECT_TRUE(tooltip_is("BrevaLink (INACTIVE)"));
  EXPECT_TRUE(run_->wait_for_output("BrevaLink Inactive\n")) << run_->output();
  // While expansion is off, "wd0 " stays as typed.
  EXPECT_EQ(type_until("wd0 ", f3 + "wd0 "), f3 + "wd0 ");

  ASSERT_TRUE(session_.activate(target_));
  session_.xdotool({"key", "F3"});
  EXPECT_TRUE(tooltip_is("BrevaLink"));
  // The record keeps everything typed before, so the expected text holds both F3 sequences; only
  // the new "wd0" becomes "well done".
  EXPECT_EQ(type_until("wd0", f3 + "wd0 " + f3 + "well done"), f3 + "wd0 " + f3 + "well done")
      << run_->output();

  // Only the start's toast was ever shown.
  EXPECT_EQ(toasts_.count("BrevaLink: Inactive"), 0);
  EXPECT_EQ(toasts_.count("BrevaLink: Activated"), 1);
}

TEST_F(ProgramTray, DoubleClickOnTheIconSwitchesWithAToast) {
  double_click_icon();
  EXPECT_TRUE(toasts_.wait_for("BrevaLink: Inactive"));
  EXPECT_TRUE(tooltip_is("BrevaLink (INACTIVE)"));
  EXPECT_NE(toasts_.text().find("string \"BrevaLink Got disabled\""), std::string::npos);

  double_click_icon();
  EXPECT_TRUE(toasts_.wait_for("BrevaLink: Activated", 2));
  EXPECT_TRUE(tooltip_is("BrevaLink"));
  // Exactly one switch per double click.
  EXPECT_EQ(toasts_.count("BrevaLink: Inactive"), 1);
}

TEST_F(ProgramTray, ActiveEntrySwitchesWithAToast) {
  choose(TrayEntry::Active);
  EXPECT_TRUE(toasts_.wait_for("BrevaLink: Inactive"));
  EXPECT_TRUE(tooltip_is("BrevaLink (INACTIVE)"));
  EXPECT_TRUE(run_->wait_for_output("Active Item Clicked\n")) << run_->output();
  // Switched off from the menu, the shorthand stays as typed.
  EXPECT_EQ(type_until("wd0 ", "wd0 "), "wd0 ");

  choose(TrayEntry::Active);
  EXPECT_TRUE(toasts_.wait_for("BrevaLink: Activated", 2));
  EXPECT_TRUE(tooltip_is("BrevaLink"));
  EXPECT_EQ(toasts_.count("BrevaLink: Inactive"), 1);
}

TEST_F(ProgramTray, SettingsOpensOnePanelAndAboutShowsItsWindow) {
  // Counts whole lines equal to text, so "Settings Panel closed" is not counted as "Settings
  // Panel".
  auto lines_of = [&](const std::string& text) {
    auto lines = run_->output_lines();
    return std::count(lines.begin(), lines.end(), text);
  };
  choose(TrayEntry::Settings);
  std::string panel;
  // The first visible panel is kept in panel so it can be activated and closed later.
  ASSERT_TRUE(wait_until([&] {
    auto panels = visible_windows_of_class("BrevaLinkSettings");
    if (!panels.empty()) panel = panels.front();
    return !panel.empty();
  })) << run_->output();
  EXPECT_EQ(lines_of("Settings Panel"), 1) << run_->output();

  // A second request while the panel is shown only raises it and gets no answer.
  choose(TrayEntry::Settings);
  EXPECT_TRUE(wait_until([&] { return lines_of("Settings Panel") == 2; })) << run_->output();
  EXPECT_EQ(visible_windows_of_class("BrevaLinkSettings").size(), 1u);
  EXPECT_EQ(lines_of("Settings Panel closed"), 0) << run_->output();

  // Closing it answers the first request only.
  ASSERT_TRUE(session_.activate(panel));
  // --clearmodifiers keeps any held modifier from changing the key the window manager sees.
  run_command({"xdotool", "key", "--clearmodifiers", "alt+F4"});
  EXPECT_TRUE(run_->wait_for_output("Settings Panel closed\n")) << run_->output();
  EXPECT_TRUE(wait_until([] { return visible_windows_of_class("BrevaLinkSettings").empty(); }));
  EXPECT_EQ(lines_of("Settings Panel closed"), 1) << run_->output();

  choose(TrayEntry::About);
  EXPECT_TRUE(wait_for_visible("brevalink-about")) << run_->output();
  EXPECT_EQ(lines_of("about view"), 1) << run_->output();
  session_.screenshot("program-about-from-tray");
  EXPECT_TRUE(run_->running());
}

// The program's own menu from the keyboard: the first Down lights Active, the second skips
// the separator to Settings.
TEST_F(ProgramTray, DownDownReturnOnAFreshMenuChoosesSettings) {
  // A right click at the centre of the icon's geometry opens the program's own menu.
  auto icon = window_geometry(icon_);
  ASSERT_TRUE(icon);
  session_.xdotool({"mousemove", std::to_string(icon->x + icon->w / 2),
                    std::to_string(icon->y + icon->h / 2), "click", "3"});
  std::optional<std::string> menu = wait_for_visible("brevalink-tray-menu");
  ASSERT_TRUE(menu);
  auto m = window_geometry(*menu);
  ASSERT_TRUE(m);
  // The menu takes the keyboard before it draws its entries: keys sent once the text is
  // there reach it.
  const auto text = theme::foreground;
  ASSERT_TRUE(wait_until([&] {
    // ImageMagick geometry, width x height + x + y, of the menu's rectangle taken from the root
    // window.
    const std::string crop = std::to_string(m->w) + "x" + std::to_string(m->h) + "+" +
                             std::to_string(m->x) + "+" + std::to_string(m->y);
    std::istringstream pixels(
        run_command({"/usr/bin/import", "-window", "root", "-crop", crop, "-depth", "8", "txt:-"})
            .output);
    int drawn = 0;
    for (std::string line; std::getline(pixels, line);) {
      int r = 0, g = 0, b = 0;
      // import's txt output gives one line per pixel with ": (" before the channels; lines without
      // it, such as the header, are skipped.
      const auto open = line.find(": (");
      if (open == std::string::npos ||
          std::sscanf(line.c_str() + open, ": (%d,%d,%d", &r, &g, &b) != 3)
        continue;
      // A pixel counts as text when its channel differences add up to under 20; for example,
      // differences of 5, 6 and 8 make 19 and count.
      if (std::abs(r - text.r) + std::abs(g - text.g) + std::abs(b - text.b) < 20) ++drawn;
    }
    // More than 10 such pixels means the entries are drawn and the menu takes keys.
    return drawn > 10;
  }));
  session_.screenshot("program-tray-menu");
  session_.xdotool({"key", "--delay", "40", "Down", "Down", "Return"});
  EXPECT_TRUE(run_->wait_for_output("Settings Panel\n")) << run_->output();
  EXPECT_TRUE(wait_until([] { return !visible_windows_of_class("BrevaLinkSettings").empty(); }));
  EXPECT_TRUE(wait_until([&] { return !viewable(*menu); }));
  const auto lines = run_->output_lines();
  // The highlight passed over Active without choosing it.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Active Item Clicked"), 0) << run_->output();
}

TEST_F(ProgramTray, CloseAsksFirstCancelKeepsItRunningYesEndsWithZero) {
  choose(TrayEntry::Close);
  auto dialog = wait_for_visible("brevalink-dialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(window_name(*dialog), "Close BrevaLink");
  session_.screenshot("program-close-question");
  EXPECT_TRUE(run_->wait_for_output("Close Item Clicked\n"));
  // Cancel and Yes share the row at y 125, Cancel at x 260 and Yes at x 140.
  click_in_window(session_, *dialog, 260, 125);  // Cancel
  EXPECT_TRUE(wait_until([&] { return !viewable(*dialog); }));
  // After Cancel, the program is still running after 500 ms.
  EXPECT_FALSE(run_->wait_exit(500ms));
  // Expansion is still on after Cancel.
  EXPECT_EQ(type_until("wd0", "well done"), "well done") << "still expanding";

  choose(TrayEntry::Close);
  dialog = wait_for_visible("brevalink-dialog");
  ASSERT_TRUE(dialog);
  click_in_window(session_, *dialog, 140, 125);  // Yes
  EXPECT_EQ(run_->wait_exit(), 0);
}

}  // namespace
}  // namespace brevalink::testing
