// The dialogs, the loading window and the splash under a real window manager, each opened
// from a worker thread while the UI loop runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "assets/splash-screen/index.hpp"
#include "assets/ui/loading-window.hpp"
#include "assets/ui/message-dialog.hpp"
#include "assets/ui/ui-thread.hpp"
#include "support/desktop_session.hpp"
#include "support/ui_test_helpers.hpp"

namespace brevalink::testing {
namespace {

namespace fs = std::filesystem;

// A working directory with an images/ folder: the shipped pictures where they exist, plain
// stand-ins otherwise. The posters are always solid red and blue so a test can tell them
// apart on screen.
class UiWindows : public ::testing::Test {
 protected:
  // Each test gets the folder afresh. The name carries the process id, so two test processes
  // running at once do not share it, and TearDown removes the whole tree afterwards.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brevalink-ui-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "images");
    const fs::path shipped = fs::path(BREVALINK_SOURCE_DIR) / "images";
    const std::pair<const char*, const char*> pictures[] = {
        {"logo.ico", "32x32 xc:seagreen"},      {"logo.png", "64x64 xc:seagreen"},
        {"loading2.gif", "80x80 xc:orange"},    {"error-icon.png", "32x32 xc:red"},
        {"success-icon.png", "32x32 xc:green"}, {"info-icon.png", "32x32 xc:blue"},
        {"warning-icon.png", "32x32 xc:orange"}};
    for (const auto& [name, standin] : pictures) {
      // A shipped picture is copied as it is, and only an absent one is drawn, so the dialogs show
      // the real icons wherever the source tree has them.
      if (fs::exists(shipped / name))
        fs::copy_file(shipped / name, dir_ / "images" / name);
      else
        make_picture(name, standin);
    }
    // The posters are not in the list above, so they are always drawn, at the splash window's 720
    // by 401 size. This lets the splash test wait for exact pixel values of 255,0,0 and then
    // 0,0,255.
    make_picture("startup-poster.png", "720x401 xc:#ff0000");
    make_picture("startup-poster2.png", "720x401 xc:#0000ff");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void make_picture(const std::string& name, const std::string& spec) {
    // The spec splits at its first blank: "64x64 xc:seagreen" gives the size "64x64" and the
    // canvas "xc:seagreen". convert writes the result under images/ with the given name, and a
    // non-zero exit fails the test.
    const auto space = spec.find(' ');
    ASSERT_EQ(run_command({"/usr/bin/convert", "-size", spec.substr(0, space), spec.substr(space + 1),
                           (dir_ / "images" / name).string()})
                  .exit_code,
              0);
  }
  void damage(const std::string& name) {
    // The file keeps its name but holds plain text, so a loader finds it and then fails to decode
    // it.
    std::ofstream(dir_ / "images" / name, std::ios::trunc) << "not a picture";
  }

  // The UI loop in a child whose working directory is the fixture's.
  int run(std::function<void()> body) {
    // The body is moved into the closure, and the value returned here is what each test compares
    // with 0.
    return run_with_ui_loop([this, body = std::move(body)] {
      // The working directory is set inside the closure, where the UI code runs, so its relative
      // images/ paths resolve to this fixture's folder.
      fs::current_path(dir_);
      body();
    });
  }

  void press(const std::string& window, const std::string& keys) {
    // Activation comes first so the keys reach this window; if it fails, the assertion ends the
    // helper before anything is typed.
    ASSERT_TRUE(session_.activate(window));
    session_.xdotool({"key", keys});
  }
  void click(const std::string& window, int x, int y) {
    ASSERT_TRUE(session_.activate(window));
    // --sync makes xdotool wait until the pointer is over the spot before clicking, so the click
    // lands in the given window.
    session_.xdotool({"mousemove", "--window", window, "--sync", std::to_string(x),
                      std::to_string(y), "click", "1"});
  }
  // Holds the mouse on the OK button, reads a spot of its face clear of the label and the
  // pointer, then drags off the button before releasing, which does not press it.
  std::optional<std::array<int, 3>> held_button_colour(const std::string& window) {
    // An absent colour compares unequal to every expected colour, so a window that cannot be
    // activated fails the caller's check.
    if (!session_.activate(window)) return std::nullopt;
    session_.xdotool({"mousemove", "--window", window, "--sync", "240", "135", "mousedown", "1"});
    auto pointer = run_command({"xdotool", "getmouselocation", "--shell"}).output;
    int x = 0, y = 0;
    // The --shell output starts with lines X=... and Y=...; if they cannot be read, x and y stay
    // 0.
    std::sscanf(pointer.c_str(), "X=%d\nY=%d", &x, &y);
    std::optional<std::array<int, 3>> colour;
    wait_until([&] {
      // The pointer sits at window (240, 135), so the screen spot 80 left and 20 up is window
      // (160, 115). The reading repeats for up to three seconds until it differs from 217, 228,
      // 241, and the last reading is returned either way.
      colour = pixel_at(x - 80, y - 20);  // window (160, 115)
      return colour && *colour != std::array<int, 3>{217, 228, 241};
    }, std::chrono::seconds(3));
    // The release happens at window (20, 20), off the button, so the dialog stays open for the
    // caller to dismiss.
    session_.xdotool({"mousemove", "--window", window, "--sync", "20", "20", "mouseup", "1"});
    return colour;
  }

  bool gone(const std::string& window_class) {
    // The wait gives the windows time to go. Any still listed afterwards are each reported with
    // their name, and the result of the wait is returned.
    const bool hidden = wait_until([&] { return visible_windows(window_class).empty(); });
    for (const auto& id : visible_windows(window_class))
      ADD_FAILURE() << "still shown: " << id << " '" << window_name(id) << "'";
    return hidden;
  }

  DesktopSession session_;
  fs::path dir_;
};

using Answer = std::function<void(const std::string& window)>;

TEST_F(UiWindows, ConfirmationAnswersByKeyboardButtonsAndCloseButton) {
  // Each case asks anew and answers the dialog one way: a key, the window manager's close
  // shortcut, or a click at the given window spot.
  EXPECT_EQ(run([this] {
              struct Case {
                const char* how;
                Answer answer;
                bool expected;
              };
              const Case cases[] = {
                  {"Enter", [&](auto& w) { press(w, "Return"); }, true},
                  {"Escape", [&](auto& w) { press(w, "Escape"); }, false},
                  {"close button", [&](auto& w) { press(w, "alt+F4"); }, false},
                  {"click Yes", [&](auto& w) { click(w, 140, 125); }, true},
                  {"click Cancel", [&](auto& w) { click(w, 260, 125); }, false},
              };
              std::string previous;
              for (const auto& c : cases) {
                SCOPED_TRACE(c.how);
                // Starting as an error means a thread that never stores an answer leaves a value
                // unequal to both true and false.
                std::expected<bool, std::string> result = std::unexpected("not answered");
                // ask_confirmation blocks until answered, so it runs on its own thread while this
                // one finds the window and answers it.
                std::thread asker([&] {
                  result = ask_confirmation("Close BrevaLink",
                                            "Are you sure you want to close BrevaLink?");
                });
                const std::string window = wait_for_window("brevalink-dialog");
                ASSERT_FALSE(window.empty());
                // Comparing with the previous case's window id shows that each question opens a
                // window of its own instead of reusing one.
                EXPECT_NE(window, previous);  // a new window each time
                EXPECT_EQ(window_name(window), "Close BrevaLink");
                EXPECT_TRUE(wait_until([&] { return session_.active_window() == window; }));
                if (previous.empty()) session_.screenshot("confirm_dialog");
                c.answer(window);
                asker.join();
                // The expected value equals a bool only when it holds that bool, so false here
                // means an answered refusal, not the error set at the start.
                EXPECT_EQ(result, c.expected);
                EXPECT_TRUE(gone("brevalink-dialog"));
                previous = window;
              }
            }),
            0);
}

TEST_F(UiWindows, MessageOfEachKindShowsItsTitleAndEndsOnDismissal) {
  // The damage is done before the loop starts, so only the Success case meets the broken icon.
  damage("success-icon.png");  // a broken icon: the dialog comes without one
  EXPECT_EQ(run([this] {
              struct Case {
                ResponseKind kind;
                const char* title;
                std::array<int, 3> held_ok;  // the OK button's colour while held down
                const char* keys;
              };
              // Each kind has its own title and OK colour, and Null has an empty title. The
              // dismissal key varies across cases, so Return, Escape and the close shortcut are
              // each tried.
              const Case cases[] = {
                  {ResponseKind::Error, "Oops, Error!", {237, 27, 46}, "Return"},
                  {ResponseKind::Success, "Great!", {37, 174, 136}, "Escape"},
                  {ResponseKind::Info, "Acknowledgement!", {33, 150, 243}, "alt+F4"},
                  {ResponseKind::Danger, "Warning!", {248, 77, 2}, "Return"},
                  {ResponseKind::Null, "", {226, 117, 94}, "Return"},
              };
              for (const auto& c : cases) {
                const std::string kind = response_kind_text(c.kind);
                SCOPED_TRACE(kind);
                std::thread shower([&] {
                  show_message(c.kind, "Something is not going correctly; <i>please</i> try again.");
                });
                const std::string window = wait_for_window("brevalink-dialog");
                ASSERT_FALSE(window.empty());
                EXPECT_EQ(window_name(window), c.title);
                auto geometry = window_geometry(window);
                ASSERT_TRUE(geometry.has_value());
                // Every kind opens at 400 by 150, with or without an icon.
                EXPECT_EQ(geometry->w, 400);
                EXPECT_EQ(geometry->h, 150);
                session_.screenshot("message_" + kind);
                // The colour is read while the button is held, before the keys dismiss the dialog.
                EXPECT_EQ(held_button_colour(window), c.held_ok);
                press(window, c.keys);
                shower.join();  // returns only once dismissed
                EXPECT_TRUE(gone("brevalink-dialog"));
              }
            }),
            0);
}

TEST_F(UiWindows, LoadingWindowsShowUntilEachIsClosed) {
  EXPECT_EQ(run([this] {
              auto first = call_on_ui_thread(loading_window_ui, std::nullopt);
              ASSERT_TRUE(first && first->get_if<UiValue::Widget>());
              const std::string window = wait_for_window("brevalink-loading");
              ASSERT_FALSE(window.empty());
              auto geometry = window_geometry(window);
              ASSERT_TRUE(geometry.has_value());
              EXPECT_EQ(geometry->w, 400);
              EXPECT_EQ(geometry->h, 100);
              session_.screenshot("loading_window");

              auto second = call_on_ui_thread(loading_window_ui, std::nullopt);
              ASSERT_TRUE(second && second->get_if<UiValue::Widget>());
              // A second call opens a separate window instead of returning the first one, and both
              // stay visible together.
              EXPECT_NE(first->get_if<UiValue::Widget>()->window,
                        second->get_if<UiValue::Widget>()->window);
              EXPECT_TRUE(wait_until([] { return visible_windows("brevalink-loading").size() == 2; }));

              // Each close takes ownership of its value and closes only its own window, so one of
              // the two remains until the second close.
              close_loading_window(std::move(first));
              EXPECT_TRUE(wait_until([] { return visible_windows("brevalink-loading").size() == 1; }));
              close_loading_window(std::move(second));
              EXPECT_TRUE(gone("brevalink-loading"));
            }),
            0);
}

TEST_F(UiWindows, SplashShowsTheFirstPosterThenTheSecondAndHides) {
  EXPECT_EQ(run([this] {
              auto splash = call_on_ui_thread(build_splash_window, std::nullopt);
              ASSERT_TRUE(splash && splash->get_if<UiValue::Widget>());
              const std::string window = wait_for_window("brevalink-splash");
              ASSERT_FALSE(window.empty());
              auto geometry = window_geometry(window);
              ASSERT_TRUE(geometry.has_value());
              EXPECT_EQ(geometry->w, 720);
              EXPECT_EQ(geometry->h, 401);
              EXPECT_TRUE(wait_until([&] { return session_.active_window() == window; }));

              // A spot clear of the labels.
              const int x = geometry->x + 100;
              // With the window at 720 by 401, the spot 100 across and 300 down lies inside it, on
              // the poster.
              const int y = geometry->y + 300;
              using Rgb = std::array<int, 3>;
              // The first poster must appear within the default wait. The 15 second wait after it
              // gives the splash time to switch to the second poster on its own.
              EXPECT_TRUE(wait_until([&] { return pixel_at(x, y) == Rgb{255, 0, 0}; }));
              session_.screenshot("splash_first_poster");
              EXPECT_TRUE(wait_until([&] { return pixel_at(x, y) == Rgb{0, 0, 255}; },
                                     std::chrono::seconds(15)));
              session_.screenshot("splash_second_poster");

              EXPECT_EQ(call_on_ui_thread(hide_window_ui, std::move(splash)), std::nullopt);
              EXPECT_TRUE(gone("brevalink-splash"));
            }),
            0);
}

// Each refusal is silent: nothing reaches standard error, not even from the PNG decoder.
TEST_F(UiWindows, MissingOrDamagedPicturesGiveNoWindowAndNoWord) {
  EXPECT_EQ(run([this] {
              enum class Harm { Removed, NotAPicture, CutShort };
              struct Case {
                const char* picture;
                Harm harm;
                UiFunction open;
                const char* window_class;
              };
              const Case cases[] = {
                  {"startup-poster.png", Harm::NotAPicture, build_splash_window,
                   "brevalink-splash"},
                  {"startup-poster.png", Harm::CutShort, build_splash_window, "brevalink-splash"},
                  {"startup-poster2.png", Harm::Removed, build_splash_window, "brevalink-splash"},
                  {"startup-poster2.png", Harm::CutShort, build_splash_window,
                   "brevalink-splash"},
                  {"loading2.gif", Harm::Removed, loading_window_ui, "brevalink-loading"},
                  {"logo.png", Harm::NotAPicture, loading_window_ui, "brevalink-loading"},
                  {"logo.png", Harm::CutShort, loading_window_ui, "brevalink-loading"},
              };
              for (const auto& c : cases) {
                // The enum's order gives the numbers in the trace: Removed 0, NotAPicture 1,
                // CutShort 2.
                SCOPED_TRACE(::testing::Message() << c.picture << " harm "
                                                  << static_cast<int>(c.harm));
                const fs::path picture = dir_ / "images" / c.picture;
                const fs::path kept = dir_ / c.picture;
                // A copy kept outside images/ lets the end of the case restore the picture, which
                // matters because the same file is harmed again by a later case.
                fs::copy_file(picture, kept);
                switch (c.harm) {
                  case Harm::Removed:
                    fs::remove(picture);
                    break;
                  case Harm::NotAPicture:
                    damage(c.picture);
                    break;
                  case Harm::CutShort:
                    // The PNG signature and header stay; the picture data ends early.
                    ASSERT_GT(fs::file_size(picture), 100u);
                    // Halving keeps the start of the file, and the check above makes sure more
                    // than 50 bytes remain.
                    fs::resize_file(picture, fs::file_size(picture) / 2);
                    break;
                }
                ::testing::internal::CaptureStderr();
                auto opened = call_on_ui_thread(c.open, std::nullopt);
                const std::string said = ::testing::internal::GetCapturedStderr();
                EXPECT_EQ(said, "");
                EXPECT_EQ(opened, std::nullopt);
                close_loading_window(std::move(opened));  // nothing to close
                EXPECT_TRUE(visible_windows(c.window_class).empty());
                fs::remove(picture);
                // The harmed file, if any is left, is removed and the kept copy renamed back, so
                // the next case starts from the intact picture.
                fs::rename(kept, picture);
              }
              // The loop goes on serving after the refusals.
              auto loading = call_on_ui_thread(loading_window_ui, std::nullopt);
              EXPECT_TRUE(loading && loading->get_if<UiValue::Widget>());
              close_loading_window(std::move(loading));
            }),
            0);
}

}  // namespace
}  // namespace brevalink::testing
