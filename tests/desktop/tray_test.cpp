// The tray icon on a real X desktop with trayer as the tray host. The tray runs in a forked
// child (its threads live as long as their process); the test drives it with xdotool,
// reads its events from a file and sends it changes through a pipe.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "assets/tray-bar.hpp"
#include "support/desktop_session.hpp"

namespace brevalink::testing {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs in the child: the tray of the program's own shape, every event written as a line.
[[noreturn]] void run_tray(int commands, const std::string& events_path) {
  int out = open(events_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  auto write_line = [out](const std::string& line) {
    const std::string text = line + "\n";
    if (write(out, text.data(), text.size()) < 0) _exit(3);
  };
  auto definition = std::make_shared<TrayDefinition>();
  definition->name = "BrevaLink";
  definition->icon.assign(active_icon.begin(), active_icon.end());
  auto entry = [&](const char* label, TrayItemKind kind = TrayItemKind::Item) {
    TrayMenuItem item;
    item.label = label;
    item.kind = kind;
    item.callback = make_tray_callback([write_line, label](TrayEvent e) {
      write_line(std::string("handler ") + label + " " + describe(e));
    });
    return item;
  };
  TrayMenuItem active = entry("Active", TrayItemKind::Checkable);
  active.id = std::string("active_item");
  active.checked = true;
  TrayMenuItem separator;
  separator.kind = TrayItemKind::Separator;
  definition->items = {active, entry("Settings"), separator, entry("About"), entry("Close")};

  auto handle = start_tray(definition);
  if (!handle) {
    write_line("error " + handle.error());
    _exit(1);
  }
  add_tray_listener([write_line](TrayEvent e) { write_line(describe(e)); });
  write_line("ready");
  FILE* in = fdopen(commands, "r");
  char buffer[256];
  while (fgets(buffer, sizeof buffer, in)) {
    const std::string command = trimmed(buffer);
    std::lock_guard lock((*handle)->mutex);
    TrayIcon& icon = (*handle)->icon;
    if (command.starts_with("tooltip ")) icon.set_tray_tooltip(command.substr(8));
    if (command == "icon inactive") (void)icon.set_tray_icon(inactive_icon);
    if (command == "icon active") (void)icon.set_tray_icon(active_icon);
    if (command == "uncheck") icon.set_item_checked(TrayEvent::ItemKey{"active_item"}, false);
  }
  _exit(0);
}

struct WindowInfo {
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
  std::string parent, root;
};

class TrayDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    events_ = artifact_dir() / ("tray-events-" + std::to_string(getpid()) + ".txt");
    std::filesystem::remove(events_);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[1]);
      run_tray(fds[0], events_.string());
    }
    close(fds[0]);
    commands_ = fds[1];
    child_ = ChildProcess(pid);
    ASSERT_TRUE(wait_until([&] { return lines().size() >= 1; })) << "the tray did not start";
    ASSERT_EQ(lines()[0], "ready");
    ASSERT_TRUE(wait_until([&] { return !(icon_ = find_window("^brevalink-tray$")).empty(); }));
    ASSERT_TRUE(wait_until([&] { return docked(); }))
        << "the icon did not dock: " << run_command({"xwininfo", "-children", "-id", icon_}).output
        << run_command({"xwininfo", "-id", icon_}).output;
  }

  void TearDown() override {
    if (commands_ >= 0) close(commands_);
    child_.stop();
    std::filesystem::remove(events_);
  }

  std::vector<std::string> lines() {
    std::vector<std::string> result;
    std::istringstream in(read_file(events_));
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  // The events after "ready".
  std::vector<std::string> events() {
    auto all = lines();
    if (!all.empty()) all.erase(all.begin());
    return all;
  }
  bool wait_events(std::size_t n) {
    return wait_until([&] { return events().size() >= n; });
  }

  void command(const std::string& text) {
    const std::string line = text + "\n";
    ASSERT_EQ(write(commands_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  static std::string find_window(const std::string& classname) {
    auto result = run_command({"xdotool", "search", "--classname", classname});
    std::istringstream in(result.output);
    std::string id;
    in >> id;
    return id;
  }

  static WindowInfo info(const std::string& id) {
    WindowInfo w;
    const std::string text = run_command({"xwininfo", "-children", "-id", id}).output +
                             run_command({"xwininfo", "-id", id}).output;
    auto number = [&](const char* label) {
      std::smatch m;
      return std::regex_search(text, m, std::regex(std::string(label) + R"(\s*(-?\d+))"))
                 ? std::stoi(m[1])
                 : 0;
    };
    auto word = [&](const char* label) {
      std::smatch m;
      return std::regex_search(text, m, std::regex(std::string(label) + R"(\s*(0x[0-9a-f]+))"))
                 ? m[1].str()
                 : std::string();
    };
    w.viewable = text.find("IsViewable") != std::string::npos;
    w.x = number("Absolute upper-left X:");
    w.y = number("Absolute upper-left Y:");
    w.width = number("Width:");
    w.height = number("Height:");
    w.parent = word("Parent window id:");
    w.root = word("Root window id:");
    return w;
  }

  bool docked() {
    const WindowInfo w = info(icon_);
    return w.viewable && !w.parent.empty() && w.parent != w.root && w.width >= 16;
  }

  void click_icon(const std::vector<std::string>& click_args) {
    const WindowInfo w = info(icon_);
    std::vector<std::string> args = {"mousemove", std::to_string(w.x + w.width / 2),
                                     std::to_string(w.y + w.height / 2), "click"};
    args.insert(args.end(), click_args.begin(), click_args.end());
    session_.xdotool(args);
  }

  // Pixels of the icon in a fresh screenshot that are near the colour given.
  int pixels_like(const std::string& shot, int r, int g, int b) {
    const WindowInfo w = info(icon_);
    EXPECT_TRUE(session_.screenshot(shot));
    const auto text =
        run_command({"/usr/bin/convert", (artifact_dir() / (shot + ".png")).string(), "-crop",
                     fmt::format("{}x{}+{}+{}", w.width, w.height, w.x, w.y), "txt:-"})
            .output;
    int count = 0;
    std::regex pixel(R"(\((\d+),(\d+),(\d+)\))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pixel);
         it != std::sregex_iterator(); ++it) {
      const int dr = std::stoi((*it)[1]) - r, dg = std::stoi((*it)[2]) - g,
                db = std::stoi((*it)[3]) - b;
      if (dr * dr + dg * dg + db * db < 40 * 40) ++count;
    }
    return count;
  }

  DesktopSession session_{DesktopOptions{.tray = true}};
  std::filesystem::path events_;
  int commands_ = -1;
  ChildProcess child_;
  std::string icon_;
};

constexpr int kActiveBlue[] = {0x2b, 0x7d, 0xe9};
constexpr int kInactiveGrey[] = {0x8d, 0x96, 0xa3};

TEST_F(TrayDesktop, IconDocksAndIsVisible) {
  const WindowInfo w = info(icon_);
  EXPECT_GE(w.height, 22);
  EXPECT_LT(w.y, 30);  // in trayer at the top of the screen
  // Mapped comes before painted.
  EXPECT_TRUE(wait_until([&] {
    return pixels_like("tray_docked", kActiveBlue[0], kActiveBlue[1], kActiveBlue[2]) > 40;
  }));
  EXPECT_TRUE(events().empty());
}

TEST_F(TrayDesktop, ClickAndDoubleClick) {
  click_icon({"--repeat", "2", "--delay", "80", "1"});
  ASSERT_TRUE(wait_events(3));
  click_icon({"1"});
  ASSERT_TRUE(wait_events(4));
  EXPECT_EQ(events(), (std::vector<std::string>{"Click", "DoubleClick", "Click", "Click"}));
}

TEST_F(TrayDesktop, RightClickOpensTheMenuAndEntriesSendTheirEvents) {
  std::string menu;
  auto open_menu = [&] {
    click_icon({"3"});
    return wait_until([&] {
      menu = find_window("^brevalink-tray-menu$");
      return !menu.empty() && info(menu).viewable;
    });
  };
  ASSERT_TRUE(open_menu());
  ASSERT_TRUE(session_.screenshot("tray_menu"));
  EXPECT_TRUE(events().empty()) << "a right click sends nothing";

  // Rows: Active, Settings, a 9-pixel separator, About, Close, inside 4 pixels of padding.
  auto choose = [&](int row) {
    const WindowInfo m = info(menu);
    const int line = (m.height - 8 - 9) / 4;
    const int top = 4 + row * line + (row >= 2 ? 9 : 0);
    session_.xdotool({"mousemove", std::to_string(m.x + m.width / 2),
                      std::to_string(m.y + top + line / 2), "click", "1"});
  };
  choose(1);
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events(),
            (std::vector<std::string>{"ItemNumber(1)", "handler Settings ItemNumber(1)"}));
  EXPECT_TRUE(wait_until([&] { return find_window("^brevalink-tray-menu$").empty(); }))
      << "the menu closes";

  command("uncheck");
  ASSERT_TRUE(open_menu());
  ASSERT_TRUE(session_.screenshot("tray_menu_unchecked"));
  choose(0);
  ASSERT_TRUE(wait_events(4));
  EXPECT_EQ(events()[2], "ItemKey(\"active_item\")");
  EXPECT_EQ(events()[3], "handler Active ItemKey(\"active_item\")");

  // A click elsewhere closes the menu without an event.
  ASSERT_TRUE(open_menu());
  session_.xdotool({"mousemove", "300", "500", "click", "1"});
  EXPECT_TRUE(wait_until([&] { return find_window("^brevalink-tray-menu$").empty(); }));
  EXPECT_EQ(events().size(), 4u);
}

TEST_F(TrayDesktop, TooltipAndIconCanBeChanged) {
  EXPECT_EQ(trimmed(run_command({"xdotool", "getwindowname", icon_}).output), "BrevaLink");
  command("tooltip BrevaLink (INACTIVE)");
  command("icon inactive");
  EXPECT_TRUE(wait_until([&] {
    return trimmed(run_command({"xdotool", "getwindowname", icon_}).output) ==
           "BrevaLink (INACTIVE)";
  }));
  EXPECT_TRUE(wait_until([&] {
    return pixels_like("tray_inactive", kInactiveGrey[0], kInactiveGrey[1], kInactiveGrey[2]) > 40;
  }));
  EXPECT_LT(pixels_like("tray_inactive", kActiveBlue[0], kActiveBlue[1], kActiveBlue[2]), 5);

  // Hovering shows the tooltip with the new text.
  const WindowInfo w = info(icon_);
  session_.xdotool(
      {"mousemove", std::to_string(w.x + w.width / 2), std::to_string(w.y + w.height / 2)});
  std::string tip;
  ASSERT_TRUE(wait_until([&] {
    tip = find_window("^brevalink-tray-tooltip$");
    return !tip.empty() && info(tip).viewable;
  }));
  EXPECT_EQ(trimmed(run_command({"xdotool", "getwindowname", tip}).output), "BrevaLink (INACTIVE)");
  ASSERT_TRUE(session_.screenshot("tray_tooltip"));
  EXPECT_TRUE(events().empty());
}

TEST_F(TrayDesktop, DocksAgainWhenTheTrayHostRestarts) {
  session_.stop_trayer();
  EXPECT_TRUE(wait_until([&] { return !docked(); }));
  EXPECT_FALSE(info(icon_).viewable) << "not left on the desktop as a window of its own";
  ASSERT_TRUE(session_.screenshot("tray_host_gone"));
  session_.start_trayer();
  ASSERT_TRUE(wait_until([&] { return docked(); }));
  EXPECT_TRUE(wait_until([&] {
    return pixels_like("tray_redocked", kActiveBlue[0], kActiveBlue[1], kActiveBlue[2]) > 40;
  }));
  click_icon({"1"});
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(events(), std::vector<std::string>{"Click"});
}

}  // namespace
}  // namespace brevalink::testing
