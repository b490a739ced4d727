#include "assets/ui/loading-window.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_GIF_Image.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Single_Window.H>

#include <memory>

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
  auto animation = std::make_unique<Fl_GIF_Image>("./images/loading2.gif");
  if (animation->fail() || animation->w() <= 0) {
    window->end();  // never shown
    return std::nullopt;
  }
  animation_box->image(animation.release());

  auto* logo_box = new Fl_Box(190, 40, 20, 20);
  Fl_PNG_Image logo("./images/logo.png");
  if (logo.fail() || logo.w() <= 0) {
    window->end();
    return std::nullopt;
  }
  logo_box->image(logo.copy(20, 20));

  window->end();
  window->show();
  (void)window->take_focus();
  bring_window_to_front(window);
  return ready_receiver(UiValue{UiValue::Widget{window}});
}

void close_loading_window(std::optional<UiValue> opened) {
  if (!opened || !opened->get_if<UiValue::Widget>()) return;
  (void)call_on_ui_thread(hide_window_ui, std::move(opened));
}

}  // namespace brevalink
