// The real program while the user moves the focus with the window manager instead of the
// mouse, and pastes with the keys of X11 terminals: what it types, and where.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/program_runner.hpp"

namespace brevalink::testing {
namespace {

namespace fs = std::filesystem;

// The keys of the text as type_keys types them, each 60 ms after the last.
std::vector<std::string> key_args(std::string_view text) {
  std::vector<std::string> args;
  for (char c : text) {
    std::string key = c == ' ' ? "space" : std::string(1, c);
    args.insert(args.end(), {"key", "--delay", "0", key, "sleep", "0.06"});
  }
  return args;
}

class ProgramFocus : public ::testing::Test {
 protected:
  ProgramFocus() {
    // The same terminal under another name is another application, one not enabled.
    fs::create_directories(folders_.scratch());
    fs::copy_file(fs::canonical("/usr/bin/xterm"), other_terminal_);
    folders_.write_tables({{"xterm", "XTerm", true}}, {});
  }

  // The bound only caps the wait: a busy machine can take long to start the program.
  void start_program() {
    run_ = std::make_unique<ProgramRun>(folders_, std::vector<std::string>{"--debug"},
                                        Console::Terminal);
    ASSERT_TRUE(run_->wait_for_output("BrevaLink Activated\n", std::chrono::seconds(60)))
        << run_->output();
  }

  // The window manager makes the window active, as its keyboard actions do; the user types
  // 100 ms later. No click tells the program.
  void switch_and_type(const std::string& window, std::string_view keys) {
    std::vector<std::string> args{"windowactivate", "--sync", window, "sleep", "0.1"};
    for (std::string& arg : key_args(keys)) args.push_back(std::move(arg));
    session_.xdotool(args);
  }

  static std::string wait_for_text(const fs::path& typed, const std::string& wanted) {
    std::string text;
    wait_until([&] { return (text = typed_text(typed)) == wanted; }, std::chrono::seconds(5));
    return text;
  }

  std::unique_ptr<DesktopSession> desktop_ = open_desktop({.notifications = true, .tray = true});
  DesktopSession& session_ = *desktop_;
  ProgramFolders folders_;
  fs::path other_terminal_ = folders_.scratch() / "otherterm";
  std::unique_ptr<ProgramRun> run_;
};

// Each time the keys follow the switch closely, in both directions, and the text typed in
// one enabled window is not taken for the start of a shorthand in the next.
TEST_F(ProgramFocus, KeysAfterAKeyboardFocusChangeFollowTheNewWindow) {
  const fs::path enabled_typed = folders_.scratch() / "enabled.txt";
  const fs::path disabled_typed = folders_.scratch() / "disabled.txt";
  const fs::path second_typed = folders_.scratch() / "second.txt";
  const std::string disabled =
      start_raw_text_target(session_, disabled_typed, other_terminal_.string());
  const std::string second = start_raw_text_target(session_, second_typed);
  const std::string enabled = start_raw_text_target(session_, enabled_typed);
  start_program();
  ASSERT_TRUE(session_.activate(enabled));
  click_in_window(session_, enabled, 40, 40);
  std::string in_enabled = "ok well done";
  ASSERT_EQ(type_until(session_, enabled_typed, "ok wd0", in_enabled), in_enabled)
      << run_->output();

  std::string in_disabled;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    in_disabled += "wd0 ok ";
    switch_and_type(disabled, "wd0 ok ");
    EXPECT_EQ(wait_for_text(disabled_typed, in_disabled), in_disabled) << run_->output();
    in_enabled += " well done";
    switch_and_type(enabled, " wd0");
    EXPECT_EQ(wait_for_text(enabled_typed, in_enabled), in_enabled) << run_->output();
  }

  // " th" here and "x" there would be the shorthand " thx".
  in_enabled += " th";
  switch_and_type(enabled, " th");
  ASSERT_EQ(wait_for_text(enabled_typed, in_enabled), in_enabled);
  switch_and_type(second, "x ok");
  EXPECT_EQ(wait_for_text(second_typed, "x ok"), "x ok") << run_->output();
  session_.screenshot("program-focus-switched");
}

// Shift+Insert pastes PRIMARY in xterm; the pasted text is not in the typed record, so the
// keys after it must not complete a shorthand begun before it.
TEST_F(ProgramFocus, ShiftInsertPasteStartsANewRecord) {
  const fs::path typed = folders_.scratch() / "typed.txt";
  const std::string target = start_raw_text_target(session_, typed);
  // A terminal that shows "hello": a double click on the word makes it PRIMARY's owner.
  session_.start(
      {"xterm", "-T", "brevalink-paste-source", "-e", "sh", "-c", "echo hello; exec cat"});
  const std::string source = session_.wait_for_window_named("brevalink-paste-source");
  ASSERT_FALSE(source.empty());
  ASSERT_TRUE(session_.activate(source));
  click_in_window(session_, source, 12, 8, 2);

  start_program();
  ASSERT_TRUE(session_.activate(target));
  click_in_window(session_, target, 40, 40);
  ASSERT_EQ(type_until(session_, typed, "ok wd0", "ok well done"), "ok well done")
      << run_->output();
  ASSERT_EQ(type_until(session_, typed, " ok t", "ok well done ok t"), "ok well done ok t");
  session_.xdotool({"key", "shift+Insert"});
  ASSERT_EQ(wait_for_text(typed, "ok well done ok thello"), "ok well done ok thello");
  EXPECT_EQ(type_until(session_, typed, "nx", "ok well done ok thellonx"),
            "ok well done ok thellonx")
      << run_->output();
}

}  // namespace
}  // namespace brevalink::testing
