/*
 * Builds the start-up splash on the UI thread and starts a detached thread that alternates its two
 * posters. The window's event handler and the thread share a SplashRunning flag: hiding or closing
 * the window clears it, and the thread returns at its next check. The frame always shows a copy of
 * a poster, which the thread replaces and deletes under the toolkit lock, while the thread holds
 * the originals.
 */
#include "assets/splash-screen/index.hpp"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_RGB_Image.H>

#include <chrono>
#include <thread>

#include "assets/store/data-folder.hpp"
#include "assets/ui/event-window.hpp"
#include "assets/ui/picture-load.hpp"

namespace brevalink {
namespace {

constexpr int splash_width = 720;
constexpr int splash_height = 401;

void add_label(int x, int y, const char* text, Fl_Color colour, int size) {
  // The box is not kept: created while the window's group is open, it becomes a child of the
  // window.
  auto* box = new Fl_Box(x, y, 50, 30, text);
  box->labelcolor(colour);
  box->labelsize(size);
  box->labelfont(FL_TIMES);
}

// Swaps the posters every round until the window goes away; the toolkit is touched only
// under its lock, the flag only under its own mutex, never both at once.
void splash_animation_thread(std::shared_ptr<SplashRunning> splash_running, Fl_Box* frame,
                             std::shared_ptr<Fl_RGB_Image> first,
                             std::shared_ptr<Fl_RGB_Image> second) {
  bool showing_first = true;
  // Starts as the copy build_splash_window set, so each swap deletes exactly the image the frame
  // showed before.
  Fl_Image* shown_copy = frame->image();
  for (;;) {
    if (!splash_running->get()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    Fl::lock();
    // Fl::awake wakes the UI loop so the redraw is carried out without waiting for another event.
    Fl::awake();
    if (Fl_Window* window = frame->window()) window->redraw();
    Fl::unlock();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // Checked again after the long sleep: if the window went away meanwhile, the loop's top check
    // returns without touching the frame.
    if (!splash_running->get()) continue;
    showing_first = !showing_first;
    Fl::lock();
    Fl_Image* next = (showing_first ? first : second)->copy();
    frame->image(next);
    // Deleted only once the frame points at the new image, still under the lock, so the UI thread
    // never draws a freed image.
    delete shown_copy;
    shown_copy = next;
    Fl::unlock();
  }
}

}  // namespace

bool on_splash_window_event(const std::shared_ptr<SplashRunning>& splash_running, int event) {
  if (event == FL_HIDE || event == FL_CLOSE) {
    std::lock_guard lock(splash_running->mutex);
    splash_running->running = false;
  }
  // Answering false leaves every event to the window's normal handling.
  return false;
}

std::optional<UiReceiver> build_splash_window(std::optional<UiValue>) {
  auto* window = new EventWindow(splash_width, splash_height);
  window->size(splash_width, splash_height);
  // Centred on the screen. Example: on a 1920×1080 screen the window sits at (600, 339).
  window->position((Fl::w() - splash_width) / 2, (Fl::h() - splash_height) / 2);
  window->xclass("brevalink-splash");

  auto* frame = new Fl_Box(0, 0, splash_width, splash_height);
  std::shared_ptr<Fl_RGB_Image> first = load_png_picture(picture_file("./images/startup-poster.png").c_str());
  // The second poster is loaded only when the first one loaded.
  std::shared_ptr<Fl_RGB_Image> second =
      first ? load_png_picture(picture_file("./images/startup-poster2.png").c_str()) : nullptr;
  if (!first || !second) {
    window->end();  // left unshown; later widgets must not land in it
    return std::nullopt;
  }
  // The frame gets a copy so the thread can delete it later while the originals stay intact.
  frame->image(first->copy());

  add_label(515, 80, "A writing revelation", fl_rgb_color(128, 128, 128), 16);
  add_label(540, 105, "V2.1.3.0", fl_rgb_color(16, 16, 16), 20);

  window->clear_border();
  window->resizable(nullptr);
  window->end();

  window->show();
  (void)window->take_focus();
  bring_window_to_front(window);

  // Shared by the handler lambda and the thread, so the flag lives as long as either of them.
  auto splash_running = std::make_shared<SplashRunning>();
  window->on_event(
      [splash_running](int event) { return on_splash_window_event(splash_running, event); });
  std::thread(splash_animation_thread, splash_running, frame, std::move(first), std::move(second))
      .detach();
  return ready_receiver(UiValue{UiValue::Widget{window}});
}

}  // namespace brevalink
