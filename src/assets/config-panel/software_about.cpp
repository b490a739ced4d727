/*
 * Builds the About window once and drives its single button through a shared state cell: Idle
 * starts a version check on a detached thread, UpdateAvailable starts a download and install on
 * another, and clicks in Checking or Downloading do nothing. Worker threads touch widgets only
 * inside with_toolkit and change labels through set_label_and_redraw. The check validates the
 * server address, requires five filled keys in the answer and stores the links in a mutex-guarded
 * cell before announcing UpdateAvailable. The download path removes a refused installer, starts an
 * accepted one detached, and always ends back at Idle with the button reading Check Updates.
 */
#include "assets/config-panel/software_about.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Single_Window.H>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <thread>

#include "assets/server-api.hpp"
#include "assets/store/configuration.hpp"
#include "assets/store/data-folder.hpp"
#include "assets/store/data-map.hpp"
#include "assets/ui/event-window.hpp"
#include "assets/ui/ico-image.hpp"
#include "assets/ui/image-scale.hpp"
#include "assets/ui/picture-load.hpp"
#include "lib/installer-signature.hpp"
#include "platform/installer-trust.hpp"
#include "platform/process-start.hpp"
#include "platform/temp-folder.hpp"

namespace brevalink {
namespace {

constexpr const char* check_label = "Check Updates";
constexpr const char* install_label = "Install";
constexpr const char* try_again_text = "Please try again!";

// Each toolkit call of a worker thread holds the toolkit lock, and only for that call.
template <class Call>
void with_toolkit(Call call) {
  // The lock is taken and released by hand, so call must not throw.
  Fl::lock();
  call();
  Fl::unlock();
}

void activate(Fl_Widget* widget) {
  with_toolkit([&] { widget->activate(); });
}

// A required key of the answer: present and not empty for its JSON type.
bool is_filled(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    // A false flag or a zero number counts as missing, like an empty string; null and any other
    // type also fail.
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return false;
  }
}

Json answer_value(const Json& payload, const char* key) {
  // A non-object payload or an absent key gives a null value, which is_filled rejects.
  if (!payload.is_object() || !payload.contains(key)) return Json();
  return payload.at(key);
}

void end_download(const DownloadJob& job, const char* status_text) {
  // Back at Idle with the check label, so the next click checks again rather than reinstalling.
  job.update_state->write(UpdateState::Idle);
  activate(job.button);
  set_label_and_redraw(job.button, check_label);
  set_label_and_redraw(job.status_label, status_text);
}

}  // namespace

UpdateState UpdateStateCell::read() {
  // Read and written from the UI thread and from worker threads, always under this mutex.
  std::lock_guard lock(mutex);
  return state;
}

void UpdateStateCell::write(UpdateState next) {
  std::lock_guard lock(mutex);
  state = next;
}

void set_label_and_redraw(Fl_Widget* widget, std::string text) {
  with_toolkit([&] { widget->copy_label(text.c_str()); });
  // The label is set under the lock, then the UI loop is woken, then the parent is redrawn under a
  // second lock, so the new text is drawn with its surroundings.
  std::this_thread::sleep_for(std::chrono::milliseconds(16));
  Fl::awake();
  with_toolkit([&] {
    if (Fl_Widget* parent = widget->parent()) parent->redraw();
  });
}

void AboutControls::show_update_result(std::optional<UpdateInfo> info) const {
  if (!info) {
    set_label_and_redraw(button, check_label);
    set_label_and_redraw(status_label, "Software is up to date");
    update_state->write(UpdateState::Idle);
    return;
  }
  // Copied before info is moved into the shared cell below.
  const std::string version = info->version_name;
  {
    std::lock_guard lock(update_info->mutex);
    update_info->info = std::move(info);
  }
  set_label_and_redraw(button, install_label);
  set_label_and_redraw(status_label, fmt::format("Install latest version {}", version));
  // Written last: a click that sees UpdateAvailable always finds the info already stored.
  update_state->write(UpdateState::UpdateAvailable);
}

std::optional<std::string> version_check_address(std::string_view server_base_address) {
  constexpr std::string_view scheme = "https://";
  if (!server_base_address.starts_with(scheme)) return std::nullopt;
  const std::string_view host = server_base_address.substr(scheme.size());
  auto is_name_byte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  };
  auto is_v6_byte = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; };
  bool plain_host = !host.empty() && std::ranges::all_of(host, is_name_byte);
  // A bracketed host overrides the first test, which the brackets always fail; "[::1]" passes
  // because its inner "::1" is all hex digits, colons and dots.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    plain_host = std::ranges::all_of(host.substr(1, host.size() - 2), is_v6_byte);
  if (!plain_host) return std::nullopt;
  return std::string(server_base_address) + ":9111" + "/apis/version-checker/last_version.js";
}

void check_latest_version_thread(VersionCheckJob job) {
  // Reenables the button but keeps its label, leaving the state at Idle so the next click checks
  // again.
  auto fail = [&] {
    activate(job.button);
    set_label_and_redraw(job.status_label, try_again_text);
    job.controls.update_state->write(UpdateState::Idle);
  };
  auto address = version_check_address(configuration().server_base_address);
  if (!address) return fail();
  const auto answer = api_request(std::move(*address), std::nullopt, false);
  if (!answer) return fail();

  // Order matters: texts[0] is the version, texts[1] the data map name and texts[2] to texts[4]
  // the three links.
  constexpr std::array keys = {"version_name", "io_map", "full_download_link", "process_download_link",
                               "map_download_link"};
  std::array<std::string, keys.size()> texts;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Json value = answer_value(*answer, keys[i]);
    // One missing or empty key fails the whole check.
    if (!is_filled(value)) return fail();
    texts[i] = json_text_form(value);
  }
  const std::string& version_name = texts[0];
  const std::string& io_map = texts[1];
  // With no data map loaded the name is empty, so any announced map makes the check report an
  // update.
  const std::string loaded_map = current_datamap_name().value_or("");
  const bool current = io_map == loaded_map && version_name == current_version_name;

  // Reenabled before the state leaves Checking; a click in between is ignored by
  // on_check_updates_clicked.
  activate(job.button);
  if (current) return job.controls.show_update_result(std::nullopt);
  job.controls.show_update_result(UpdateInfo{texts[0], texts[2], texts[3], texts[4]});
}

ProgressCallback download_progress_label(Fl_Box* status_label) {
  return [status_label](std::uint32_t percent) {
    set_label_and_redraw(status_label, fmt::format("Downloading  {}%", percent));
  };
}

void download_and_install_thread(DownloadJob job) {
  set_label_and_redraw(job.status_label, "Started downloading");
  // Without a private temporary folder there is nowhere safe to put the installer.
  if (job.target_folder.empty()) return end_download(job, try_again_text);
  const auto file =
      download_file(job.target_folder, job.link, configuration().server_ca_file,
                    download_progress_label(job.status_label), job.limits);
  if (!file) return end_download(job, try_again_text);
  set_label_and_redraw(job.status_label, "Processing for install");
  // Opened once: the bytes checked are the bytes started, whatever happens to the path.
  const auto program = platform::ProgramFile::open(*file);
  if (!program || !platform::installer_trust_provider().get().verify_installer(*program, job.link)) {
    // Kept, a refused file of the announced size would be taken again at every attempt.
    std::error_code ec;
    std::filesystem::remove(*file, ec);
    return end_download(job, try_again_text);
  }
  // A failed start also ends at Idle with the try-again text; success ends with the installing
  // text.
  if (!platform::process_start_provider().get().start_detached(*program, settings_environment_prefix))
    return end_download(job, try_again_text);
  end_download(job, "Installing ...");
}

void on_check_updates_clicked(Fl_Widget*, void* data) {
  auto& context = *static_cast<CheckUpdatesContext*>(data);
  // Runs on the UI thread; the state decides whether this click checks, installs or does nothing.
  const UpdateState state = context.update_state->read();
  if (state == UpdateState::Idle) {
    context.update_state->write(UpdateState::Checking);
    set_label_and_redraw(context.status_label, "Checking please wait...");
    context.button->deactivate();
    std::thread(check_latest_version_thread,
                VersionCheckJob{context.button, context.status_label, context.controls})
        .detach();
    return;
  }
  if (state != UpdateState::UpdateAvailable) return;

  // Held while copying, so the thread gets its own link that a later check cannot change under it.
  std::lock_guard info_lock(context.update_info->mutex);
  if (!context.update_info->info) return;
  UpdateInfo copy = *context.update_info->info;
  context.button->deactivate();
  context.update_state->write(UpdateState::Downloading);
  // An absent folder becomes an empty path, which the download thread turns into a try-again.
  auto folder = platform::temp_folder_provider().get().user_temp_folder();
  std::thread(download_and_install_thread,
              DownloadJob{folder.value_or(std::filesystem::path()), std::move(copy.full_download_link),
                          context.status_label, context.button, context.update_state})
      .detach();
}

// Returns false for every event, so each one takes its normal course.
bool handle_about_window_event(int) { return false; }

std::optional<UiReceiver> show_about_window(std::optional<UiValue>) {
  auto present = [](Fl_Single_Window* window) {
    window->show();
    window->set_visible_focus();
    (void)window->take_focus();
    bring_window_to_front(window);
  };
  // Once built, the window is only raised; this function never returns a receiver.
  if (about_window) {
    present(*about_window);
    return std::nullopt;
  }

  constexpr int width = 400;
  constexpr int height = 350;
  // Centred on the screen: on 1920 by 1080 it opens at 760, 365.
  auto window = std::make_unique<EventWindow>((Fl::w() - width) / 2, (Fl::h() - height) / 2, width, height,
                                              "About BrevaLink");
  window->resizable(nullptr);
  window->size_range(width, height, width, height);
  window->color(fl_rgb_color(0xFE, 0xFE, 0xFE));
  window->xclass("brevalink-about");
  {
    Fl_ICO_Image icon(picture_file("./images/logo.ico").c_str());
    if (icon.fail() == 0 && icon.w() > 0) window->icon(&icon);
  }

  auto* logo_box = new Fl_Box(150, 30, 100, 100);
  std::unique_ptr<Fl_RGB_Image> logo = load_png_picture(picture_file("./images/logo.png").c_str());
  // Without the logo nothing is shown and about_window stays null, so the next request tries
  // again.
  if (!logo) {
    window->end();
    return std::nullopt;  // the partly built window goes with `window`
  }
  logo_box->image(scale_image(*logo, 100, 100, true, true).release());

  auto text_box = [](int x, int y, int w, int h, const char* text, Fl_Color color, int font, int size) {
    auto* box = new Fl_Box(x, y, w, h);
    box->copy_label(text);
    box->labelcolor(color);
    box->labelfont(font);
    box->labelsize(size);
    box->align(FL_ALIGN_CENTER);
    return box;
  };
  text_box(100, 125, 200, 50, "BrevaLink", fl_rgb_color(0x50, 0x50, 0x50), 9, 24);
  text_box(100, 160, 200, 30, fmt::format("Version {}", current_version_name).c_str(),
           fl_rgb_color(0x70, 0x70, 0x70), 8, 16);
  text_box(100, 190, 200, 30, "BrevaLink Inc.", fl_rgb_color(0x50, 0x50, 0x50), 8, 16);
  text_box(100, 210, 200, 30, "Patent Pending", fl_rgb_color(0xA0, 0xA0, 0xA0), 8, 16);
  Fl_Box* status_label = text_box(50, 270, 300, 20, "", fl_rgb_color(0x70, 0x70, 0x70), 8, 16);

  auto* button = new Fl_Button((width - 140) / 2, 290, 140, 30);
  button->copy_label(check_label);
  button->color(fl_rgb_color(0xDF, 0xDF, 0xDF));
  button->labelfont(8);
  button->labelsize(14);
  button->shortcut(0xff0d);

  // Shared between the UI callback, the check and download threads and the controls, each holding
  // its own reference.
  auto update_state = std::make_shared<UpdateStateCell>();
  auto update_info = std::make_shared<UpdateInfoCell>();
  // Lives as long as the button, which is as long as the process.
  auto* context = new CheckUpdatesContext{update_state, update_info, status_label, button,
                                          AboutControls{update_info, update_state, button, status_label}};
  button->callback(&on_check_updates_clicked, context);

  window->on_event(&handle_about_window_event);
  window->end();
  // The toolkit now owns the window, and about_window points at it for later requests.
  Fl_Single_Window* shown = window.release();
  present(shown);
  about_window = shown;
  return std::nullopt;
}

}  // namespace brevalink

namespace brevalink::platform {

// Downloaded installers are checked against the publisher's key of the settings.
Provider<InstallerTrust>& installer_trust_provider() {
  // Built on the first call from the configured signing key and server CA file; later calls return
  // the same provider.
  static Provider<InstallerTrust> provider([] {
    return make_installer_signature_check(configuration().installer_signing_key,
                                          configuration().server_ca_file);
  });
  return provider;
}

}  // namespace brevalink::platform
