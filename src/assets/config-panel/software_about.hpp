// The About window and its update feature: the update state and stored update information
// shared by the window's button, the version check and the download-and-install job, each
// of which reports by writing the window's status label and button.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "assets/ui/ui-thread.hpp"
#include "lib/download-sys.hpp"

class Fl_Box;
class Fl_Button;
class Fl_Single_Window;
class Fl_Widget;

namespace brevalink {

// The version this program announces and compares with the server's.
inline constexpr const char* current_version_name = "V" BREVALINK_VERSION ".0";

enum class UpdateState : std::uint8_t { Idle = 0, Checking = 1, UpdateAvailable = 2, Downloading = 3 };

struct UpdateInfo {
  std::string version_name;
  std::string full_download_link;
  std::string process_download_link;
  std::string map_download_link;
};

struct UpdateStateCell {
  std::mutex mutex;
  UpdateState state = UpdateState::Idle;

  UpdateState read();
  void write(UpdateState next);
};

struct UpdateInfoCell {
  std::mutex mutex;
  std::optional<UpdateInfo> info;
};

// What a job needs to report its result. Copies share the cells; the widgets belong to
// the About window, which is never destroyed.
struct AboutControls {
  std::shared_ptr<UpdateInfoCell> update_info;
  std::shared_ptr<UpdateStateCell> update_state;
  Fl_Button* button = nullptr;
  Fl_Box* status_label = nullptr;

  // Nothing: the version is current. Otherwise stores the announced update and offers it.
  void show_update_result(std::optional<UpdateInfo> info) const;
};

struct CheckUpdatesContext {
  std::shared_ptr<UpdateStateCell> update_state;
  std::shared_ptr<UpdateInfoCell> update_info;
  Fl_Box* status_label = nullptr;
  Fl_Button* button = nullptr;
  AboutControls controls;
};

struct VersionCheckJob {
  Fl_Button* button = nullptr;
  Fl_Box* status_label = nullptr;
  AboutControls controls;
};

struct DownloadJob {
  std::filesystem::path target_folder;
  std::string link;
  Fl_Box* status_label = nullptr;
  Fl_Button* button = nullptr;
  std::shared_ptr<UpdateStateCell> update_state;
  DownloadLimits limits;  // shorter only in tests
};

// Sets the label (the widget keeps a copy), pauses 16 ms, wakes the UI loop and redraws the
// widget's parent. Safe from any thread: every toolkit call takes the toolkit lock.
void set_label_and_redraw(Fl_Widget* widget, std::string text);

// "https://host:9111/apis/version-checker/last_version.js" from the server base address.
// Nothing unless the base address is "https://" and a host name or address alone: a slash,
// a port, a '#', a '?', an '@', a blank or a NUL would send the form somewhere else.
std::optional<std::string> version_check_address(std::string_view server_base_address);

// Thread bodies; each reports one outcome in the About window and ends.
void check_latest_version_thread(VersionCheckJob job);
void download_and_install_thread(DownloadJob job);

// Writes "Downloading  {}%" into the status label.
ProgressCallback download_progress_label(Fl_Box* status_label);

// The About window, once built and shown; only the UI thread touches it.
inline std::optional<Fl_Single_Window*> about_window;

// UI function: builds the window on first use (nothing when ./images/logo.png does not
// load), shows it and brings it to the front. Answers nothing.
std::optional<UiReceiver> show_about_window(std::optional<UiValue> argument);

// The update button's callback; `context` is the window's CheckUpdatesContext.
void on_check_updates_clicked(Fl_Widget* button, void* context);

// Handles nothing itself, so every event gets the toolkit's default handling.
bool handle_about_window_event(int event);

}  // namespace brevalink
