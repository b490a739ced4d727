#include "assets/ui/event-window.hpp"

#include <FL/Enumerations.H>

namespace brevalink {

EventWindow::EventWindow(int w, int h, const char* title) : Fl_Single_Window(w, h, title) {
  callback(close_callback);
}

EventWindow::EventWindow(int x, int y, int w, int h, const char* title)
    : Fl_Single_Window(x, y, w, h, title) {
  callback(close_callback);
}

int EventWindow::handle(int event) {
  const int result = Fl_Single_Window::handle(event);
  if (event == FL_HIDE && handler_ && handler_(event)) return 1;
  return result;
}

void EventWindow::hide() {
  const bool was_shown = shown() && visible();
  Fl_Single_Window::hide();
  if (was_shown && handler_) handler_(FL_HIDE);
}

// The close button and Escape: tell the handler, then close as the toolkit would.
void EventWindow::close_callback(Fl_Widget* widget, void*) {
  auto* window = static_cast<EventWindow*>(widget);
  if (window->handler_) window->handler_(FL_CLOSE);
  window->hide();
}

}  // namespace brevalink
