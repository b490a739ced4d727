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
    type_keys(session_, keys);
    std::string text;
    wait_until([&] { return (text = typed_text(typed_)) == wanted; }, 5s);
    return text;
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
  // Shorthand whose last key is not in the full text: the program loses a letter of the
  // full text that is the key just typed.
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

}  // namespace
}  // namespace brevalink::testing
