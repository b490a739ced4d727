// The About window under Xvfb: built once, driven with real clicks and keys, checked
// against the HTTPS test server. This thread is the UI thread and pumps the toolkit.
#include <gtest/gtest.h>
#include <unistd.h>
// After gtest: X11's macros (None) clash with its names.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Single_Window.H>
#include <FL/x.H>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "assets/config-panel/software_about.hpp"
#include "assets/store/configuration.hpp"
#include "assets/store/data-map.hpp"
#include "support/desktop_session.hpp"
#include "support/https_test_server.hpp"
#include "support/files.hpp"

namespace brevalink::testing {
namespace {

// Runs the toolkit until the condition holds.
bool pump_until(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Fl::wait(0.02);
  }
  return true;
}

struct AboutView {
  Fl_Single_Window* window;
  Fl_Box* status() const { return static_cast<Fl_Box*>(window->child(5)); }
  Fl_Button* button() const { return static_cast<Fl_Button*>(window->child(6)); }
  std::string status_text() const { return status()->label() ? status()->label() : ""; }
  std::string button_text() const { return button()->label() ? button()->label() : ""; }
  std::string window_id() const { return std::to_string(fl_xid(window)); }
};

// The label texts are what the test compares; the pictures are for people to look at.
void settle_and_screenshot(DesktopSession& session, const std::string& name) {
  for (int i = 0; i < 10; ++i) Fl::wait(0.02);
  session.screenshot(name);
}

std::string version_answer(const std::string& version, const std::string& io_map) {
  return R"({"respond":"success","payload":{"version_name":")" + version + R"(","io_map":")" + io_map +
         R"(","full_download_link":"https://127.0.0.1:9111/dl/setup.sh","process_download_link":"p","map_download_link":"m"}})";
}

TEST(AboutWindow, ChecksInstallsAndKeepsItsStateAcrossShowings) {
  DesktopSession session;
  HttpsTestServer server;
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("BREVALINK_SERVER_BASE_ADDRESS", "https://127.0.0.1", 1);
  setenv("BREVALINK_SERVER_ACCESS_TOKEN", std::string(64, 't').c_str(), 1);
  setenv("BREVALINK_SERVER_CA_FILE", server.ca_file().c_str(), 1);
  setenv("BREVALINK_INSTALLER_SIGNING_KEY", server.signing_public_key().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (server.folder()).c_str(), 1);  // a private folder (0700)
  ASSERT_EQ(configuration().server_ca_file, server.ca_file().string());
  const auto source = std::filesystem::current_path();

  // The loaded data map's name comes from the file the loader picks.
  std::filesystem::create_directories(server.folder() / "maps/map-data");
  std::ofstream(server.folder() / "maps/map-data/shorthand-2026.map") << "not a real map";
  std::filesystem::current_path(server.folder() / "maps");
  (void)load_data_map();
  std::filesystem::current_path(source);
  ASSERT_EQ(current_datamap_name().value_or(""), "shorthand-2026.map");

  Fl::lock();
  {
    SCOPED_TRACE("no logo, no window; the next request builds it");
    std::filesystem::current_path(server.folder());
    show_about_window(std::nullopt);
    EXPECT_FALSE(about_window.has_value());
    std::filesystem::current_path(source);
    show_about_window(std::nullopt);
    ASSERT_TRUE(about_window.has_value());
  }
  AboutView about{*about_window};
  ASSERT_TRUE(pump_until([&] { return about.window->visible() && fl_xid(about.window) != 0; }));
  EXPECT_EQ(about.window->w(), 400);
  EXPECT_EQ(about.window->h(), 350);
  EXPECT_STREQ(about.window->label(), "About BrevaLink");
  EXPECT_EQ(about.button_text(), "Check Updates");
  {
    SCOPED_TRACE("the widget table");
    EXPECT_EQ(about.window->color(), fl_rgb_color(0xFE, 0xFE, 0xFE));
    struct Expected {
      int x, y, w, h;
      const char* label;  // nullptr: the logo, which has an image and no text
      Fl_Color color;
      int font, size;
    };
    const Expected widgets[] = {
        {150, 30, 100, 100, nullptr, 0, 0, 0},
        {100, 125, 200, 50, "BrevaLink", fl_rgb_color(0x50, 0x50, 0x50), 9, 24},
        {100, 160, 200, 30, "Version V2.1.3.0", fl_rgb_color(0x70, 0x70, 0x70), 8, 16},
        {100, 190, 200, 30, "BrevaLink Inc.", fl_rgb_color(0x50, 0x50, 0x50), 8, 16},
        {100, 210, 200, 30, "Patent Pending", fl_rgb_color(0xA0, 0xA0, 0xA0), 8, 16},
        {50, 270, 300, 20, "", fl_rgb_color(0x70, 0x70, 0x70), 8, 16},
        {130, 290, 140, 30, "Check Updates", FL_FOREGROUND_COLOR, 8, 14},
    };
    ASSERT_EQ(about.window->children(), 7);
    for (int i = 0; i < 7; ++i) {
      SCOPED_TRACE(i);
      const Fl_Widget* widget = about.window->child(i);
      const Expected& e = widgets[i];
      EXPECT_EQ((std::array{widget->x(), widget->y(), widget->w(), widget->h()}), (std::array{e.x, e.y, e.w, e.h}));
      if (!e.label) {
        ASSERT_NE(widget->image(), nullptr);
        EXPECT_EQ(std::max(widget->image()->w(), widget->image()->h()), 100);
        continue;
      }
      EXPECT_STREQ(widget->label() ? widget->label() : "", e.label);
      EXPECT_EQ(widget->labelcolor(), e.color);
      EXPECT_EQ(widget->labelfont(), e.font);
      EXPECT_EQ(widget->labelsize(), e.size);
      EXPECT_EQ(widget->labeltype(), FL_NORMAL_LABEL);
      EXPECT_EQ(widget->align(), FL_ALIGN_CENTER);
    }
    EXPECT_EQ(about.button()->color(), fl_rgb_color(0xDF, 0xDF, 0xDF));
    EXPECT_EQ(about.button()->shortcut(), 0xff0d);
  }
  ASSERT_TRUE(pump_until([&] { return session.active_window() == about.window_id(); }));
  settle_and_screenshot(session, "about-window-opened");

  auto click_button = [&] {
    session.xdotool({"mousemove", "--window", about.window_id(), "200", "305", "click", "1"});
  };
  const std::string endpoint = "/apis/version-checker/last_version.js";
  {
    SCOPED_TRACE("a failed check offers a retry");
    server.set_route(endpoint, {.body = R"({"respond":"error","payload":"busy"})"});
    click_button();
    ASSERT_TRUE(pump_until([&] { return about.status_text() == "Please try again!"; })) << about.status_text();
    EXPECT_TRUE(about.button()->active());
    EXPECT_EQ(about.button_text(), "Check Updates");
    settle_and_screenshot(session, "about-check-failed");
  }
  {
    SCOPED_TRACE("Enter checks again: the version is current");
    server.set_route(endpoint, {.body = version_answer("V2.1.3.0", "shorthand-2026.map")});
    session.xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(pump_until([&] { return about.status_text() == "Software is up to date"; })) << about.status_text();
    EXPECT_TRUE(about.button()->active());
    EXPECT_EQ(about.button_text(), "Check Updates");
    settle_and_screenshot(session, "about-up-to-date");
  }
  {
    SCOPED_TRACE("closed and shown again: the same window with the same state");
    session.xdotool({"key", "Escape"});
    ASSERT_TRUE(pump_until([&] { return !about.window->visible(); }));
    show_about_window(std::nullopt);
    ASSERT_EQ(*about_window, about.window);
    ASSERT_TRUE(pump_until([&] { return about.window->visible() && session.active_window() == about.window_id(); }));
    EXPECT_EQ(about.status_text(), "Software is up to date");
  }
  {
    SCOPED_TRACE("another version is offered");
    server.set_route(endpoint, {.body = version_answer("V2.2.0.0", "shorthand-2026.map")});
    click_button();
    ASSERT_TRUE(pump_until([&] { return about.button_text() == "Install"; }));
    ASSERT_TRUE(pump_until([&] { return about.status_text() == "Install latest version V2.2.0.0"; }));
    EXPECT_TRUE(about.button()->active());
    settle_and_screenshot(session, "about-update-available");
  }
  {
    SCOPED_TRACE("Install downloads, verifies and starts the installer, also while hidden");
    const auto report = server.folder() / "installed.txt";
    const std::string installer = "#!/bin/sh\necho \"args=$#\" > '" + report.string() + ".tmp' && mv '" +
                                  report.string() + ".tmp' '" + report.string() + "'\n";
    server.set_route("/dl/setup.sh", {.body = installer});
    server.set_route("/dl/setup.sh.sig", {.body = server.sign(installer)});
    click_button();
    ASSERT_TRUE(pump_until([&] { return !about.button()->active(); }));
    about.window->hide();
    ASSERT_TRUE(pump_until([&] { return about.status_text() == "Installing ..."; })) << about.status_text();
    // The installer runs detached: it may write its report after the status is shown.
    EXPECT_TRUE(wait_until([&] { return read_file(report) == "args=0\n"; })) << read_file(report);
    EXPECT_TRUE(std::filesystem::exists(server.folder() / "setup.sh"));
    show_about_window(std::nullopt);
    ASSERT_TRUE(pump_until([&] { return about.window->visible() && about.button()->active(); }));
    EXPECT_EQ(about.button_text(), "Check Updates");
    settle_and_screenshot(session, "about-installing");
  }
  Fl::unlock();
}

}  // namespace
}  // namespace brevalink::testing
