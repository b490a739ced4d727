// The tray icon on a real X desktop with trayer as the tray host. The tray runs in a forked
// child (its threads live as long as their process); the test drives it with xdotool,
// reads its events from a file and sends it changes through a pipe.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "assets/tray-bar.hpp"
#include "assets/ui/theme.hpp"
#include "support/desktop_session.hpp"

namespace brevalink::testing {
namespace {

// A missing or unopenable file gives an empty text, so polling the events file before the child
// creates it just sees no lines.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Only trailing newlines and spaces are removed, as fgets and command output leave them; text at
// the front is kept.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs in the child: the tray of the program's own shape, every event written as a line.
[[noreturn]] void run_tray(int commands, const std::string& events_path) {
  // The parent removes this file before forking and reads it by polling; appending with plain
  // write calls, with no stdio buffer, puts each line in the file as soon as it is written.
  int out = open(events_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  auto write_line = [out](const std::string& line) {
    const std::string text = line + "\n";
    // A failed write ends the child with status 3; _exit skips the atexit handlers and static
    // destructors the forked child copied from the test process.
    if (write(out, text.data(), text.size()) < 0) _exit(3);
  };
  auto definition = std::make_shared<TrayDefinition>();
  definition->name = "BrevaLink";
  definition->icon.assign(active_icon.begin(), active_icon.end());
  // Each entry's callback logs "handler <label> <event>"; the label is a string literal, so the
  // captured pointer stays valid for the child's whole life.
  auto entry = [&](const char* label, TrayItemKind kind = TrayItemKind::Item) {
    TrayMenuItem item;
    item.label = label;
    item.kind = kind;
    item.callback = make_tray_callback([write_line, label](TrayEvent e) {
      write_line(std::string("handler ") + label + " " + describe(e));
    });
    return item;
  };
  // Active is the one entry with a string id: its choices arrive as ItemKey("active_item"), while
  // the others arrive as ItemNumber with their position, as the tests expect.
  TrayMenuItem active = entry("Active", TrayItemKind::Checkable);
  active.id = std::string("active_item");
  active.checked = true;
  TrayMenuItem separator;
  separator.kind = TrayItemKind::Separator;
  // Positions count the separator: Active 0, Settings 1, separator 2, About 3, Close 4, so
  // choosing About gives ItemNumber(3).
  definition->items = {active, entry("Settings"), separator, entry("About"), entry("Close")};

  auto handle = start_tray(definition);
  // On failure the error line is written in place of "ready", so the parent's check of the first
  // line fails and shows it.
  if (!handle) {
    write_line("error " + handle.error());
    _exit(1);
  }
  // This listener logs the bare event, and the tests expect its line before the entry handler's,
  // so one menu choice gives two lines.
  add_tray_listener([write_line](TrayEvent e) { write_line(describe(e)); });
  // "ready" is written only after the listener is in place, so once the parent sees it no event
  // can go unlogged.
  write_line("ready");
  FILE* in = fdopen(commands, "r");
  char buffer[256];
  // The loop ends at end of file, when the parent closes its end of the pipe in TearDown.
  while (fgets(buffer, sizeof buffer, in)) {
    const std::string command = trimmed(buffer);
    // Commands are applied one at a time, in the order they were written, each under the handle's
    // mutex.
    std::lock_guard lock((*handle)->mutex);
    TrayIcon& icon = (*handle)->icon;
    // substr(8) drops the eight characters of "tooltip ", so "tooltip BrevaLink (INACTIVE)" sets
    // "BrevaLink (INACTIVE)".
    if (command.starts_with("tooltip ")) icon.set_tray_tooltip(command.substr(8));
    if (command == "icon inactive") (void)icon.set_tray_icon(inactive_icon);
    if (command == "icon active") (void)icon.set_tray_icon(active_icon);
    // The item is found by its string id, not by its position.
    if (command == "uncheck") icon.set_item_checked(TrayEvent::ItemKey{"active_item"}, false);
  }
  _exit(0);
}

// Filled from xwininfo text; a label that is not found leaves its field at zero or empty.
struct WindowInfo {
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
  std::string parent, root;
};

class TrayDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process id and removed first, so lines left by an earlier run cannot pass for
    // "ready".
    events_ = artifact_dir() / ("tray-events-" + std::to_string(getpid()) + ".txt");
    std::filesystem::remove(events_);
    // The child only reads the pipe and the parent only writes it; each closes the other end, so
    // closing the parent's write end gives the child end of file.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[1]);
      // run_tray never returns, so the child never runs the rest of SetUp or the test body.
      run_tray(fds[0], events_.string());
    }
    close(fds[0]);
    commands_ = fds[1];
    child_ = ChildProcess(pid);
    ASSERT_TRUE(wait_until([&] { return lines().size() >= 1; })) << "the tray did not start";
    // Any other first line is the child's error line.
    ASSERT_EQ(lines()[0], "ready");
    // The assignment inside the predicate keeps the id found on the last try.
    ASSERT_TRUE(wait_until([&] { return !(icon_ = find_window("^brevalink-tray$")).empty(); }));
    ASSERT_TRUE(wait_until([&] { return docked(); }))
        << "the icon did not dock: " << run_command({"xwininfo", "-children", "-id", icon_}).output
        << run_command({"xwininfo", "-id", icon_}).output;
  }

  void TearDown() override {
    // Closing the pipe first lets the child leave its read loop before it is stopped; commands_ is
    // still -1 if SetUp failed before the pipe existed.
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
  // At least n lines, not exactly n: the lines themselves are checked by comparing events().
  bool wait_events(std::size_t n) {
    return wait_until([&] { return events().size() >= n; });
  }

  void command(const std::string& text) {
    const std::string line = text + "\n";
    // A short write fails the test rather than leaving the child with half a command.
    ASSERT_EQ(write(commands_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // Takes only the first id xdotool prints, or an empty text when no window has a matching class
  // name.
  static std::string find_window(const std::string& classname) {
    auto result = run_command({"xdotool", "search", "--classname", classname});
    std::istringstream in(result.output);
    std::string id;
    in >> id;
    return id;
  }

  // Joins two xwininfo runs: with -children it gives the parent and root ids, and alone it gives
  // the absolute position, size and map state. Each label is read from its first match in the
  // joined text.
  static WindowInfo info(const std::string& id) {
    WindowInfo w;
    const std::string text = run_command({"xwininfo", "-children", "-id", id}).output +
                             run_command({"xwininfo", "-id", id}).output;
    // For example "Width: 24" gives 24; the sign is kept for positions off screen.
    auto number = [&](const char* label) {
      std::smatch m;
      return std::regex_search(text, m, std::regex(std::string(label) + R"(\s*(-?\d+))"))
                 ? std::stoi(m[1])
                 : 0;
    };
    auto word = [&](const char* label) {
      // Ids are taken as lower-case hex following the label, such as "0x1a00005".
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

  // Docked means mapped, given a parent other than the root by the tray host, and at least 16
  // pixels wide.
  bool docked() {
    const WindowInfo w = info(icon_);
    return w.viewable && !w.parent.empty() && w.parent != w.root && w.width >= 16;
  }

  // Extra arguments go after "click": {"1"} is one left click, and {"--repeat", "2", "--delay",
  // "80", "1"} is two left clicks 80 ms apart.
  void click_icon(const std::vector<std::string>& click_args) {
    const WindowInfo w = info(icon_);
    std::vector<std::string> args = {"mousemove", std::to_string(w.x + w.width / 2),
                                     std::to_string(w.y + w.height / 2), "click"};
    args.insert(args.end(), click_args.begin(), click_args.end());
    session_.xdotool(args);
  }

  // The pixels of an area of a fresh screenshot, as red, green, blue.
  std::vector<std::array<int, 3>> pixels(const std::string& shot, int x, int y, int width,
                                         int height) {
    // The screenshot is taken under the given name and cropped with ImageMagick as
    // WIDTHxHEIGHT+X+Y; each "(r,g,b)" group of integers in its text output is collected.
    EXPECT_TRUE(session_.screenshot(shot));
    const auto text =
        run_command({"/usr/bin/convert", (artifact_dir() / (shot + ".png")).string(), "-crop",
                     fmt::format("{}x{}+{}+{}", width, height, x, y), "txt:-"})
            .output;
    std::vector<std::array<int, 3>> result;
    std::regex pixel(R"(\((\d+),(\d+),(\d+)\))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pixel);
         it != std::sregex_iterator(); ++it)
      result.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])});
    return result;
  }

  // Compares squared distances, so no square root is needed. With the default 40, (100,100,100)
  // against (120,120,130) gives 400+400+900 = 1700. That is not under 1600, so the two are not
  // near.
  static bool near(const std::array<int, 3>& p, int r, int g, int b, int distance = 40) {
    const int dr = p[0] - r, dg = p[1] - g, db = p[2] - b;
    return dr * dr + dg * dg + db * db < distance * distance;
  }

  // Pixels of the icon in a fresh screenshot that are near the colour given.
  int pixels_like(const std::string& shot, int r, int g, int b) {
    // The icon's bounds are read again on each call, since a redock can move it.
    const WindowInfo w = info(icon_);
    const auto all = pixels(shot, w.x, w.y, w.width, w.height);
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [&](const auto& p) { return near(p, r, g, b); }));
  }

  // Right-clicks the icon and waits until the menu is shown; gives its id or an empty text.
  std::string open_menu() {
    click_icon({"3"});
    std::string menu;
    wait_until([&] {
      menu = find_window("^brevalink-tray-menu$");
      return !menu.empty() && info(menu).viewable;
    });
    return info(menu).viewable ? menu : std::string();
  }
  bool menu_closed() {
    // Closed means no window of that class name exists any more, not just that it is unmapped.
    return wait_until([&] { return find_window("^brevalink-tray-menu$").empty(); });
  }

  // Rows: Active, Settings, a 9-pixel separator, About, Close, inside 4 pixels of padding.
  struct Row {
    int x, y, width, height;
  };
  static Row row_of(const WindowInfo& m, int row) {
    // The height, less 8 of padding and 9 of separator, is split over four rows. Row numbers count
    // entries only, and rows from 2 on sit below the separator. With a menu 121 high, line is 26,
    // row 1 starts at y+30 and row 2 (About) at y+65.
    const int line = (m.height - 8 - 9) / 4;
    return {m.x, m.y + 4 + row * line + (row >= 2 ? 9 : 0), m.width, line};
  }
  // The menu takes the keyboard before it draws its entries: keys sent once its text is
  // there reach it.
  bool wait_for_text(const std::string& menu) {
    const WindowInfo m = info(menu);
    // More than 10 pixels within 12 of the text colour anywhere in the menu counts as drawn.
    const auto text = theme::foreground;
    return wait_until([&] {
      const auto all = pixels("tray_menu_drawn", m.x, m.y, m.width, m.height);
      return std::count_if(all.begin(), all.end(),
                           [&](const auto& p) { return near(p, text.r, text.g, text.b, 12); }) > 10;
    });
  }
  void click_row(const std::string& menu, int row) {
    // Left-clicks the middle of the row.
    const Row r = row_of(info(menu), row);
    session_.xdotool({"mousemove", std::to_string(r.x + r.width / 2),
                      std::to_string(r.y + r.height / 2), "click", "1"});
  }

  // The fixture's desktop runs with a tray host; each test gets its own fixture and so its own
  // desktop.
  DesktopSession session_{DesktopOptions{.tray = true}};
  std::filesystem::path events_;
  // -1 until SetUp makes the pipe.
  int commands_ = -1;
  ChildProcess child_;
  std::string icon_;
};

// The icons' main colours, matched with near's default distance of 40.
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
  // Docking and painting send no event.
  EXPECT_TRUE(events().empty());
}

TEST_F(TrayDesktop, ClickAndDoubleClick) {
  // Two clicks 80 ms apart give three events, Click, DoubleClick and Click. The single click after
  // gives one more Click, and the whole list is compared at once.
  click_icon({"--repeat", "2", "--delay", "80", "1"});
  ASSERT_TRUE(wait_events(3));
  click_icon({"1"});
  ASSERT_TRUE(wait_events(4));
  EXPECT_EQ(events(), (std::vector<std::string>{"Click", "DoubleClick", "Click", "Click"}));
}

TEST_F(TrayDesktop, RightClickOpensTheMenuAndEntriesSendTheirEvents) {
  std::string menu = open_menu();
  ASSERT_FALSE(menu.empty());
  ASSERT_TRUE(session_.screenshot("tray_menu"));
  EXPECT_TRUE(events().empty()) << "a right click sends nothing";

  click_row(menu, 1);
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events(),
            (std::vector<std::string>{"ItemNumber(1)", "handler Settings ItemNumber(1)"}));
  EXPECT_TRUE(menu_closed()) << "the menu closes";

  // The uncheck goes through the pipe; clicking Active afterwards is logged by its key, as events
  // 2 and 3.
  command("uncheck");
  ASSERT_FALSE((menu = open_menu()).empty());
  ASSERT_TRUE(session_.screenshot("tray_menu_unchecked"));
  click_row(menu, 0);
  ASSERT_TRUE(wait_events(4));
  EXPECT_EQ(events()[2], "ItemKey(\"active_item\")");
  EXPECT_EQ(events()[3], "handler Active ItemKey(\"active_item\")");

  // A click elsewhere closes the menu without an event.
  ASSERT_FALSE(open_menu().empty());
  // A click away from both the menu and the icon; the count staying at 4 shows it sent nothing.
  session_.xdotool({"mousemove", "300", "500", "click", "1"});
  EXPECT_TRUE(menu_closed());
  EXPECT_EQ(events().size(), 4u);
}

// The labels are drawn like the toolkit's: anti-aliased, in the theme's text colour on its
// background. Text of a bitmap font has only those two colours.
TEST_F(TrayDesktop, ASecondRightClickOnTheIconClosesTheMenu) {
  ASSERT_FALSE(open_menu().empty());
  // As a hand clicks: the menu has handled the press before the button comes up.
  const WindowInfo w = info(icon_);
  const std::string x = std::to_string(w.x + w.width / 2), y = std::to_string(w.y + w.height / 2);
  session_.xdotool({"mousemove", x, y, "mousedown", "3", "sleep", "0.2", "mouseup", "3"});
  EXPECT_TRUE(menu_closed());
  // The pointer coming back to the icon brings the tooltip only while no menu is open: so
  // once it shows, the click's release has been handled, and it opened nothing.
  session_.xdotool({"mousemove", "300", "500", "mousemove", x, y});
  EXPECT_TRUE(wait_until([&] {
    const std::string tip = find_window("^brevalink-tray-tooltip$");
    return !tip.empty() && info(tip).viewable;
  }));
  EXPECT_TRUE(find_window("^brevalink-tray-menu$").empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(TrayDesktop, MenuTextIsAntiAliasedInTheThemeColours) {
  const std::string menu = open_menu();
  ASSERT_FALSE(menu.empty());
  const auto text = theme::foreground, back = theme::background;
  ASSERT_TRUE(wait_for_text(menu));
  // "Settings": the label's part of the row, right of the check-mark column.
  const Row r = row_of(info(menu), 1);
  // Starts 24 pixels in to skip the check-mark column and spans the whole row height.
  const auto label = pixels("tray_menu_text", r.x + 24, r.y, r.width - 24, r.height);
  auto count = [&](auto&& test) { return std::count_if(label.begin(), label.end(), test); };
  EXPECT_GT(count([&](const auto& p) { return near(p, text.r, text.g, text.b, 12); }), 10)
      << "the theme's text colour";
  // For each channel the pixel must be more than 12 inside the two colours' range, and along
  // averages how far it sits from text to background. With a text channel of 40 and a background
  // of 240, a value of 140 gives 0.5. The range check comes first, so a channel where both colours
  // match returns false before any division by zero.
  const auto between = count([&](const std::array<int, 3>& p) {
    // Strictly between the two colours, near the line that joins them.
    const int channel[3][2] = {{text.r, back.r}, {text.g, back.g}, {text.b, back.b}};
    double along = 0;
    for (int c = 0; c < 3; ++c) {
      const int lo = std::min(channel[c][0], channel[c][1]);
      const int hi = std::max(channel[c][0], channel[c][1]);
      if (p[c] <= lo + 12 || p[c] >= hi - 12) return false;
      along += static_cast<double>(p[c] - channel[c][0]) / (channel[c][1] - channel[c][0]);
    }
    along /= 3;
    // The pixel must also lie within 24 of the colour at that fraction on the line, which rejects
    // pixels off the line between the two colours.
    return near(p, static_cast<int>(text.r + along * (back.r - text.r)),
                static_cast<int>(text.g + along * (back.g - text.g)),
                static_cast<int>(text.b + along * (back.b - text.b)), 24);
  });
  const auto background = count([&](const auto& p) { return near(p, back.r, back.g, back.b, 6); });
  EXPECT_GE(between, 20) << "grey levels between the text and the background";
  // More than half the label area must be plain background, within 6.
  EXPECT_GT(background, static_cast<long>(label.size()) / 2) << "the theme's background";
  // Escape closes the menu without sending an event.
  session_.xdotool({"key", "Escape"});
  EXPECT_TRUE(menu_closed());
  EXPECT_TRUE(events().empty());
}

// Keys on a freshly opened menu, from no lit entry: the arrows skip the separator and wrap.
TEST_F(TrayDesktop, KeysMoveTheHighlightAndChoose) {
  // Traced from no highlight: Down lights Active, two Downs reach Settings, and three Downs skip
  // the separator to About. Up lights Close. Five Downs wrap back to Active, and five Ups wrap to
  // Close. Return with nothing lit does nothing, so Down then Escape closes with no event.
  const struct {
    std::vector<std::string> keys;
    std::vector<std::string> sent;  // nothing: the menu closes without an event
  } cases[] = {
      {{"Down", "Down", "Return"}, {"ItemNumber(1)", "handler Settings ItemNumber(1)"}},
      {{"Down", "Down", "Down", "KP_Enter"}, {"ItemNumber(3)", "handler About ItemNumber(3)"}},
      {{"Up", "Return"}, {"ItemNumber(4)", "handler Close ItemNumber(4)"}},
      {{"Down", "Down", "Down", "Down", "Down", "Return"},
       {"ItemKey(\"active_item\")", "handler Active ItemKey(\"active_item\")"}},
      {{"Up", "Up", "Up", "Up", "Up", "Return"}, {"ItemNumber(4)", "handler Close ItemNumber(4)"}},
      {{"Return", "Down", "Escape"}, {}},
  };
  // The same child serves every case, so events accumulate; seen marks the ones already checked.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    std::string keys;
    for (const auto& k : c.keys) keys += k + " ";
    SCOPED_TRACE(keys);
    const std::string menu = open_menu();
    ASSERT_FALSE(menu.empty());
    ASSERT_TRUE(wait_for_text(menu));
    std::vector<std::string> args = {"key", "--delay", "40"};
    args.insert(args.end(), c.keys.begin(), c.keys.end());
    session_.xdotool(args);
    EXPECT_TRUE(menu_closed());
    // For the Escape case this waits for no new line, so the comparison after it is what shows
    // none came.
    ASSERT_TRUE(wait_events(seen + c.sent.size()));
    const auto all = events();
    EXPECT_EQ(std::vector<std::string>(all.begin() + seen, all.end()), c.sent);
    seen = all.size();
  }
}

// The pointer and the keys move one highlight: Down from the entry under the pointer.
TEST_F(TrayDesktop, PointerAndKeysShareTheHighlight) {
  const std::string menu = open_menu();
  ASSERT_FALSE(menu.empty());
  ASSERT_TRUE(wait_for_text(menu));
  const Row settings = row_of(info(menu), 1);
  session_.xdotool({"mousemove", std::to_string(settings.x + settings.width / 2),
                    std::to_string(settings.y + settings.height / 2)});
  // Lit in the theme's selection colour once the pointer is there.
  ASSERT_TRUE(wait_until([&] {
    // A 4 by 4 patch near the row's left edge; its first pixel must be within 12 of the selection
    // colour.
    const auto row = pixels("tray_menu_hover", settings.x + 4, settings.y + 1, 4, 4);
    const auto lit = theme::selection;
    return !row.empty() && near(row.front(), lit.r, lit.g, lit.b, 12);
  }));
  // Down from the hovered Settings skips the separator to About.
  session_.xdotool({"key", "--delay", "40", "Down", "Return"});
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events(), (std::vector<std::string>{"ItemNumber(3)", "handler About ItemNumber(3)"}));
}

TEST_F(TrayDesktop, TooltipAndIconCanBeChanged) {
  // The icon window's name carries the tooltip text.
  EXPECT_EQ(trimmed(run_command({"xdotool", "getwindowname", icon_}).output), "BrevaLink");
  command("tooltip BrevaLink (INACTIVE)");
  // The two commands are not awaited one by one; the polls below wait for the effects of both.
  command("icon inactive");
  EXPECT_TRUE(wait_until([&] {
    return trimmed(run_command({"xdotool", "getwindowname", icon_}).output) ==
           "BrevaLink (INACTIVE)";
  }));
  EXPECT_TRUE(wait_until([&] {
    return pixels_like("tray_inactive", kInactiveGrey[0], kInactiveGrey[1], kInactiveGrey[2]) > 40;
  }));
  // The same screenshot name is reused; fewer than 5 blue pixels means the old icon is gone.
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
  // The tooltip window's name is the new text.
  EXPECT_EQ(trimmed(run_command({"xdotool", "getwindowname", tip}).output), "BrevaLink (INACTIVE)");
  ASSERT_TRUE(session_.screenshot("tray_tooltip"));
  EXPECT_TRUE(events().empty());
}

TEST_F(TrayDesktop, DocksAgainWhenTheTrayHostRestarts) {
  // Stopping trayer takes the icon out of its host.
  session_.stop_trayer();
  EXPECT_TRUE(wait_until([&] { return !docked(); }));
  EXPECT_FALSE(info(icon_).viewable) << "not left on the desktop as a window of its own";
  ASSERT_TRUE(session_.screenshot("tray_host_gone"));
  session_.start_trayer();
  // Once the host restarts, the icon docks and repaints with no command from the test, and it
  // still reports clicks.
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
