/*
 * Builds the borderless loading window on the UI thread and closes it from a worker.
 * loading_window_ui centres a 400 by 100 window on the screen, puts the GIF animation in the
 * middle with the logo scaled over it, shows it and answers its Widget, which the worker later
 * passes to close_loading_window to hide it through the UI bridge.
 */
#include "assets/ui/loading-window.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Single_Window.H>

#include <memory>

#include "assets/store/data-folder.hpp"
#include "assets/ui/anim-gif-image.hpp"
#include "assets/ui/image-scale.hpp"
#include "assets/ui/picture-load.hpp"

namespace brevalink {

std::optional<UiReceiver> loading_window_ui(std::optional<UiValue>) {
  constexpr int width = 400;
  constexpr int height = 100;
  auto* window = new Fl_Single_Window((Fl::w() - width) / 2, (Fl::h() - height) / 2, width, height);
  window->color(fl_rgb_color(255, 255, 255));
  window->clear_border();
  window->resizable(nullptr);
  window->xclass("brevalink-loading");

  auto* animation_box = new Fl_Box(160, 10, 80, 80);
  // With no flags it becomes the box's image, sizes the box and starts playing.
  Fl_Anim_GIF_Image* animation = nullptr;
  {
    // Keeps the toolkit's warning and error lines quiet while the GIF loads; a missing or broken
    // file is handled just below.
    QuietToolkit quiet;
    animation = new Fl_Anim_GIF_Image(picture_file("./images/loading2.gif").c_str(), animation_box);
  }
  if (animation->fail() || animation->w() <= 0) {
    // The box is cleared first so it keeps no pointer to the deleted animation.
    animation_box->image(nullptr);
    delete animation;
    window->end();  // never shown
    return std::nullopt;
  }

  auto* logo_box = new Fl_Box(190, 40, 20, 20);
  std::unique_ptr<Fl_RGB_Image> logo = load_png_picture(picture_file("./images/logo.png").c_str());
  if (!logo) {
    animation->stop();  // the window is never shown
    window->end();
    return std::nullopt;
  }
  // can_expand lets a smaller logo grow to fill 20 by 20; the box keeps the released copy.
  logo_box->image(scale_image(*logo, 20, 20, true, true).release());

  window->end();
  window->show();
  (void)window->take_focus();
  bring_window_to_front(window);
  animation->start();
  return ready_receiver(UiValue{UiValue::Widget{window}});
}

void close_loading_window(std::optional<UiValue> opened) {
  if (!opened || !opened->get_if<UiValue::Widget>()) return;
  (void)call_on_ui_thread(hide_window_ui, std::move(opened));
}

}  // namespace brevalink
