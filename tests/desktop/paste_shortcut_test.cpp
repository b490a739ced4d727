// A paste, copy or undo whose Ctrl is let go before its letter, as `xdotool key ctrl+v`,
// paste tools and many people do: the typed text is reset all the same, so the keys after
// it never join the keys before it into a shorthand.
#include <gtest/gtest.h>

#include "support/program_runner.hpp"

namespace brevalink::testing {
namespace {

class PasteShortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.write_tables({{"xterm", "XTerm", true}}, {});
    target_ = start_raw_text_target(session_, typed_);
    run_ = std::make_unique<ProgramRun>(folders_, std::vector<std::string>{"--debug"}, Console::Terminal);
    ASSERT_TRUE(run_->wait_for_output("BrevaLink Activated\n")) << run_->output();
    // The splash takes the focus for a moment; a click checks the foreground at once.
    ASSERT_TRUE(session_.activate(target_));
    click_in_window(session_, target_, 40, 40);
  }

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

TEST_F(PasteShortcut, CtrlLetGoBeforeTheLetterStillResetsTheTypedText) {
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
