// The X11 foreground query against a real X server: what the window manager reports, frames
// without a pid of their own, windows whose client never set one, and no window at all;
// and the /proc lookups behind the executable's name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/x11/foreground-x11.hpp"
#include "support/desktop_session.hpp"

// Last: Xlib's macros clash with gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace brevalink::platform {
namespace {

using testing::DesktopOptions;
using testing::DesktopSession;
using testing::open_desktop;

TEST(X11Foreground, XtermInFrontGivesItsPidAndExecutable) {
  auto session = open_desktop();
  auto file = std::filesystem::temp_directory_path() / ("fg-" + std::to_string(getpid()));
  auto window = session->start_text_target(file);
  auto pid = std::stoul(testing::run_command({"xdotool", "getwindowpid", window}).output);
  auto foreground = make_x11_foreground();
  std::uint32_t found = 0;
  EXPECT_TRUE(testing::wait_until([&] { return (found = foreground->foreground_process_id()) == pid; }))
      << found << " != " << pid;
  auto path = foreground->image_path(found);
  ASSERT_TRUE(path);
  EXPECT_EQ(std::filesystem::path(*path).filename(), "xterm");
  std::filesystem::remove(file);
}

// Without a window manager the test sets _NET_ACTIVE_WINDOW itself.
class ActiveWindowTest : public ::testing::Test {
 protected:
  ActiveWindowTest() : session_(open_desktop({.window_manager = false})) {
    display_ = XOpenDisplay(nullptr);
    root_ = DefaultRootWindow(display_);
  }
  ~ActiveWindowTest() override { XCloseDisplay(display_); }

  Window make_window(Window parent, std::optional<unsigned long> pid) {
    Window window = XCreateSimpleWindow(display_, parent, 0, 0, 50, 50, 0, 0, 0);
    if (pid)
      XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                      32, PropModeReplace, reinterpret_cast<unsigned char*>(&*pid), 1);
    return window;
  }

  void set_active(Window window) {
    unsigned long value = window;
    XChangeProperty(display_, root_, XInternAtom(display_, "_NET_ACTIVE_WINDOW", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    XSync(display_, False);
  }

  std::unique_ptr<DesktopSession> session_;
  Display* display_ = nullptr;
  Window root_ = 0;
};

TEST_F(ActiveWindowTest, PidIsFoundOnTheWindowBelowOrThroughTheServer) {
  Window client = make_window(root_, 4242);
  Window frame = make_window(root_, std::nullopt);
  make_window(frame, std::nullopt);
  make_window(frame, 4343);
  Window bare = make_window(root_, std::nullopt);  // made by this process, no pid set
  XSync(display_, False);
  auto foreground = make_x11_foreground();

  const std::pair<Window, std::uint32_t> cases[] = {
      {client, 4242},
      {frame, 4343},
      {bare, static_cast<std::uint32_t>(getpid())},
      {None, 0},  // while focus moves
      {0x7ffffff, 0},  // a window that is gone
  };
  for (const auto& [window, pid] : cases) {
    set_active(window);
    EXPECT_EQ(foreground->foreground_process_id(), pid) << "window " << window;
  }
}

// A wait far longer than the test ends as soon as the active window or the focus moves,
// or another thread wakes it; the focus it reports follows the server's.
TEST_F(ActiveWindowTest, AWaitEndsWhenTheActiveWindowOrTheFocusMoves) {
  Window first = make_window(root_, 4242);
  Window second = make_window(root_, 4343);
  Window inner = make_window(second, std::nullopt);
  for (Window window : {first, second, inner}) XMapWindow(display_, window);
  XSetInputFocus(display_, first, RevertToParent, CurrentTime);
  XSync(display_, False);
  auto foreground = make_x11_foreground();
  foreground->wait_for_change(std::chrono::milliseconds(0));  // connects and follows the focus
  EXPECT_EQ(foreground->input_focus(), first);

  const auto focus = [&](Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    Window focus_after;
  };
  const Case cases[] = {
      {"the window manager names another active window", [&] { set_active(second); }, first},
      {"the focus moves to another window", [&] { focus(second); }, second},
      {"the focus moves into a child", [&] { focus(inner); }, inner},
      {"the focus goes to the pointer's window", [&] { focus(PointerRoot); }, PointerRoot},
      {"the focus comes back from there", [&] { focus(first); }, first},
      {"another thread wakes it", [&] { foreground->wake(); }, first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto waited = std::async(std::launch::async,
                             [&] { foreground->wait_for_change(std::chrono::minutes(1)); });
    c.change();
    const bool ended = waited.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    if (!ended) foreground->wake();
    waited.get();
    // The wait that saw a FocusOut may come before the FocusIn; the focus is asked for
    // after it either way.
    EXPECT_EQ(foreground->input_focus(), c.focus_after);
  }
}

// The window sensor's pass: a wait, then a check on the same thread. A check after a quiet
// wait finds the process it found before; every move of the active window is seen, also by
// a check on another thread, which never takes what the sensor's wait saw.
TEST_F(ActiveWindowTest, ChecksAfterWaitsSeeEveryMoveOfTheActiveWindow) {
  Window first = make_window(root_, 4242);
  Window frame = make_window(root_, std::nullopt);
  make_window(frame, 4343);
  Window bare = make_window(root_, std::nullopt);
  set_active(first);
  auto foreground = make_x11_foreground();
  EXPECT_EQ(foreground->foreground_process_id(), 4242u);

  struct Step {
    const char* what;
    std::optional<Window> active;  // made active before the wait; none: a quiet wait
    bool elsewhere;                // the check runs on another thread
    std::uint32_t pid;
  };
  const Step steps[] = {
      {"a quiet wait", std::nullopt, false, 4242},
      {"a frame whose child has the pid", frame, false, 4343},
      {"a quiet wait after it", std::nullopt, false, 4343},
      {"back to the first", first, false, 4242},
      {"no active window", None, false, 0},
      {"a window without a pid", bare, false, static_cast<std::uint32_t>(getpid())},
      {"the first again", first, false, 4242},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.active) {
      set_active(*step.active);
      foreground->wait_for_change(std::chrono::seconds(30));
    } else {
      foreground->wait_for_change(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(foreground->foreground_process_id(), step.pid);
  }

  // The sensor's wait saw the first; the window moves before another thread checks.
  foreground->wait_for_change(std::chrono::milliseconds(20));
  set_active(frame);
  EXPECT_EQ(std::async(std::launch::async, [&] { return foreground->foreground_process_id(); }).get(),
            4343u);
}

TEST(ProcLookups, ImagePathAndProcessListDescribeThisProcess) {
  auto own = static_cast<std::uint32_t>(getpid());
  auto path = proc_image_path(own);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_FALSE(proc_image_path(0));

  auto snapshot = proc_snapshot();
  ASSERT_TRUE(snapshot);
  auto self = std::ranges::find(*snapshot, own, &ProcessEntry::pid);
  ASSERT_NE(self, snapshot->end());
  // The kernel keeps the first 15 bytes of the name; the command line gives the rest.
  EXPECT_EQ(self->exe_name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
}

TEST(ProcLookups, NameWithParenthesesAndBlanksIsReadWhole) {
  auto folder = std::filesystem::temp_directory_path() / ("proc-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  auto binary = folder / "a) b (c";
  std::filesystem::copy_file("/bin/sleep", binary);
  auto child = testing::spawn_process({binary.string(), "30"});
  auto pid = static_cast<std::uint32_t>(child.pid());
  std::optional<std::string> name;
  EXPECT_TRUE(testing::wait_until([&] {
    auto snapshot = proc_snapshot();
    auto found = std::ranges::find(*snapshot, pid, &ProcessEntry::pid);
    if (found != snapshot->end()) name = found->exe_name;
    return name == "a) b (c";
  })) << name.value_or("(none)");
  child.stop();
  std::filesystem::remove_all(folder);
}

// A copy of sleep under the given name in a private folder, run until the test ends.
class Sleeper {
 public:
  explicit Sleeper(const std::string& name)
      : folder_(std::filesystem::temp_directory_path() /
                ("proc-" + std::to_string(getpid()) + "-" + std::to_string(++count_))),
        binary_(folder_ / name) {
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file("/bin/sleep", binary_);
  }
  ~Sleeper() {
    child_.stop();
    std::filesystem::remove_all(folder_);
  }

  // Started under another first argument through the shell's exec -a.
  std::uint32_t start(std::optional<std::string> first_argument = std::nullopt) {
    if (first_argument)
      child_ = testing::spawn_process({"bash", "-c", "exec -a \"$0\" \"$1\" 30", *first_argument, binary_.string()});
    else
      child_ = testing::spawn_process({binary_.string(), "30"});
    auto pid = static_cast<std::uint32_t>(child_.pid());
    const std::string proc = "/proc/" + std::to_string(pid);
    // Running the copy once its image is the copy and its arguments are in place: the
    // kernel sets the image first, so for a moment the command line reads empty.
    EXPECT_TRUE(testing::wait_until([&] {
      std::error_code error;
      if (std::filesystem::read_symlink(proc + "/exe", error).filename() != binary_.filename()) return false;
      std::ifstream in(proc + "/cmdline");
      std::string first;
      return std::getline(in, first, '\0') && first == first_argument.value_or(binary_.string());
    }));
    return pid;
  }

  const std::filesystem::path& binary() const { return binary_; }

 private:
  static inline int count_ = 0;
  std::filesystem::path folder_;
  std::filesystem::path binary_;
  testing::ChildProcess child_;
};

TEST(ProcLookups, ExecutableReplacedOrRemovedWhileItRunsKeepsItsPath) {
  enum class Change { Replaced, Removed, Kept };
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {
      {"upgraded-app", Change::Replaced},  // as a package upgrade renames the new file over it
      {"removed-app", Change::Removed},
      {"odd (deleted)", Change::Kept},  // a name that really ends so
      {"gone (deleted)", Change::Removed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sleeper sleeper(c.name);
    const std::uint32_t pid = sleeper.start();
    if (c.change == Change::Replaced) {
      auto fresh = sleeper.binary().string() + ".new";
      std::filesystem::copy_file("/bin/sleep", fresh);
      std::filesystem::rename(fresh, sleeper.binary());
    } else if (c.change == Change::Removed) {
      std::filesystem::remove(sleeper.binary());
    }
    EXPECT_EQ(proc_image_path(pid), sleeper.binary().string());
  }
}

// The list is read when the executable's path cannot be: the kernel keeps 15 bytes of the
// name there.
TEST(ProcLookups, ProcessListNameCutByTheKernelIsMadeWholeFromTheCommandLine) {
  struct Case {
    const char* name;
    std::optional<std::string> first_argument;
    const char* listed;
  };
  const Case cases[] = {
      {"gnome-text-editor", std::nullopt, "gnome-text-editor"},
      {"brevalink-long-sleeper", "./brevalink-long-sleeper", "brevalink-long-sleeper"},
      {"fifteen-letters", std::nullopt, "fifteen-letters"},
      // A first argument that is not the cut name's whole form leaves the cut name.
      {"brevalink-long-sleeper", "other-program", "brevalink-long-"},
      {"brevalink-long-sleeper", "brevalink-long", "brevalink-long-"},
      // A name the kernel did not cut is kept, whatever the command line says.
      {"short", "shortcut-in-arguments", "short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " run as " + c.first_argument.value_or("itself"));
    Sleeper sleeper(c.name);
    const std::uint32_t pid = sleeper.start(c.first_argument);
    auto snapshot = proc_snapshot();
    ASSERT_TRUE(snapshot);
    auto found = std::ranges::find(*snapshot, pid, &ProcessEntry::pid);
    ASSERT_NE(found, snapshot->end());
    EXPECT_EQ(found->exe_name, c.listed);
  }
}

}  // namespace
}  // namespace brevalink::platform
