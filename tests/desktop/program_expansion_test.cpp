// Typing a shipped shorthand into a real X client: expanded where the client is enabled,
// left alone where it is not, and expanded at once after it is enabled in the settings panel.
#include <gtest/gtest.h>

#include "support/program_runner.hpp"

namespace brevalink::testing {
namespace {

TableRow xterm_row(bool active) { return {"xterm", "XTerm", active}; }

class ProgramExpansion : public ::testing::Test {
 protected:
  // Starts the program with xterm enabled or not, and waits until expansion is on.
  void start(bool xterm_enabled) {
    folders_.write_tables({xterm_row(xterm_enabled)}, {});
    target_ = start_raw_text_target(session_, typed_);
    run_ = std::make_unique<ProgramRun>(folders_, std::vector<std::string>{"--debug"},
                                        Console::Terminal);
    ASSERT_TRUE(run_->wait_for_output("BrevaLink Activated\n")) << run_->output();
    focus_target();
  }

  // The splash takes the focus for a moment. A click checks the foreground application at
  // once (the window sensor does it once a second), in order with the keys that follow.
  void focus_target() {
    ASSERT_TRUE(session_.activate(target_));
    click_in_window(session_, target_, 40, 40);
  }

  // Types the keys and waits until the target holds the text wanted; gives what it holds.
  std::string type_until(std::string_view keys, const std::string& wanted) {
    return testing::type_until(session_, typed_, keys, wanted);
  }

  std::unique_ptr<DesktopSession> desktop_ = open_desktop({.notifications = true, .tray = true});
  DesktopSession& session_ = *desktop_;
  ProgramFolders folders_;
  std::filesystem::path typed_ = folders_.scratch() / "typed.txt";
  std::string target_;
  std::unique_ptr<ProgramRun> run_;
};

TEST_F(ProgramExpansion, ExpandsShippedShorthandInAnEnabledClient) {
  start(true);
  // Shorthand whose last key is not in the full text, so no key of the replacement is one
  // the user may still hold.
  EXPECT_EQ(type_until("said wd0", "said well done"), "said well done") << run_->output();
  EXPECT_EQ(type_until(" and thx", "said well done and thanks"), "said well done and thanks");
  // Text that is no shorthand stays as typed.
  EXPECT_EQ(type_until(" xq", "said well done and thanks xq"), "said well done and thanks xq");
  session_.screenshot("program-expanded");
}

TEST_F(ProgramExpansion, LeavesAClientThatIsNotEnabledAlone) {
  start(false);
  // The key after the shorthand is typed only once the program has seen the shorthand.
  EXPECT_EQ(type_until("said wd0 ok", "said wd0 ok"), "said wd0 ok") << run_->output();
  EXPECT_EQ(run_->output().find("new_text"), std::string::npos) << run_->output();
}

TEST_F(ProgramExpansion, EnablingTheClientInTheSettingsPanelExpandsAtOnce) {
  start(false);
  EXPECT_EQ(type_until("said wd0", "said wd0"), "said wd0");

  std::optional<std::string> icon;
  ASSERT_TRUE(wait_until([&] { return (icon = docked_tray_icon()).has_value(); }));
  ASSERT_TRUE(choose_tray_entry(session_, *icon, TrayEntry::Settings));
  std::string panel;
  ASSERT_TRUE(wait_until([&] {
    auto panels = visible_windows_of_class("BrevaLinkSettings");
    if (!panels.empty()) panel = panels.front();
    return !panel.empty();
  })) << run_->output();
  // File, then Select Apps; the menu may take a moment to open.
  bool apps_page = false;
  for (int attempt = 0; attempt < 3 && !apps_page; ++attempt) {
    click_in_window(session_, panel, 20, 15);
    click_in_window(session_, panel, 48, 60);
    apps_page = wait_until([&] { return window_name(panel).ends_with("| Apps"); }, 2s);
  }
  ASSERT_TRUE(apps_page) << window_name(panel);
  click_in_window(session_, panel, 400, 102);  // the XTerm row, the only one
  ASSERT_TRUE(wait_until([&] {
    // The program writes the word as SQL's TRUE, read back as 1.
    return folders_.query("SELECT active IN (1, 'true') FROM softwares_list WHERE name = 'xterm'") ==
           std::vector<std::vector<std::string>>{{"1"}};
  }));
  session_.screenshot("program-settings-apps");

  // No restart: the next shorthand in the same client is expanded.
  focus_target();
  EXPECT_EQ(type_until(" wd0", "said wd0 well done"), "said wd0 well done") << run_->output();
}

// A paste or copy whose Ctrl is let go before its letter, as `xdotool key ctrl+v`, paste
// tools and many people do: the typed text is reset all the same, so the keys after it never
// join the keys before it into a shorthand.
TEST_F(ProgramExpansion, CtrlLetGoBeforeTheLetterStillResetsTheTypedText) {
  start(true);
  struct Case {
    const char* letter;
    const char* byte;  // what the raw terminal writes for Ctrl and the letter
  };
  for (const Case& c : {Case{"v", "\x16"}, Case{"c", "\x03"}}) {
    SCOPED_TRACE(c.letter);
    // "t", the shortcut, "0y": without the reset "t0y" is a shorthand; after it, "0y" is not.
    std::string shown = typed_text(typed_) + "ok t";
    ASSERT_EQ(type_until("ok t", shown), shown) << run_->output();
    ASSERT_EQ(session_.xdotool({"keydown", "ctrl", "keydown", c.letter, "keyup", "ctrl", "keyup", c.letter}), 0);
    shown += c.byte;
    ASSERT_TRUE(wait_until([&] { return typed_text(typed_) == shown; })) << typed_text(typed_);
    // The shorthand typed next is replaced exactly.
    shown += "0y thank you ";
    EXPECT_EQ(type_until("0y t0y ", shown), shown) << run_->output();
  }
}

}  // namespace
}  // namespace brevalink::testing
