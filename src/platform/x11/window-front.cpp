// _NET_ACTIVE_WINDOW client message to the root window, on FLTK's own connection.
#include "platform/window-front.hpp"

#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace brevalink::platform {
namespace {

class X11WindowFront final : public WindowFront {
 public:
  void activate(Fl_Window* window) override {
    if (!window || !fl_display) return;
    const Window xid = fl_xid(window);
    if (!xid) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = fl_display;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(fl_display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Source 2 (pager): window managers honour it without focus-stealing checks.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(fl_display);
  }
};

}  // namespace

std::unique_ptr<WindowFront> make_x11_window_front() { return std::make_unique<X11WindowFront>(); }

Provider<WindowFront>& window_front() {
  static Provider<WindowFront> provider(make_x11_window_front);
  return provider;
}

}  // namespace brevalink::platform
