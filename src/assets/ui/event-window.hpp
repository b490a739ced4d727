// A single-buffered window that reports its FL_HIDE and FL_CLOSE to a handler. FLTK 1.3
// sends FL_CLOSE to the window callback, not to handle(), and hide() sends no FL_HIDE, so
// both are routed here by hand.
#pragma once

#include <FL/Fl_Single_Window.H>

#include <functional>

namespace brevalink {

class EventWindow : public Fl_Single_Window {
 public:
  // Answers whether the event counts as handled.
  using Handler = std::function<bool(int event)>;

  EventWindow(int w, int h, const char* title = nullptr);
  EventWindow(int x, int y, int w, int h, const char* title = nullptr);

  void on_event(Handler handler) { handler_ = std::move(handler); }

  int handle(int event) override;
  void hide() override;

 private:
  static void close_callback(Fl_Widget* window, void*);

  Handler handler_;
};

}  // namespace brevalink
