#include "platform/x11/input-link.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>
// xcb/xkb.h names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "platform/x11/core-event-names.hpp"

#include <cstring>

#include "platform/x11/display-loss.hpp"

namespace brevalink::platform::x11 {

InputLink& InputLink::instance() {
  static InputLink& link = *new InputLink;
  return link;
}

InputLink::InputLink() {
  XInitThreads();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  guard_connection(display);
  synthesis.reset(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor) ||
      !XQueryExtension(display, XTestExtensionName, &xtest_opcode, &event_base, &error_base)) {
    synthesis.reset();
    return;
  }
  // XKB set up for this client now, so that a burst's state request costs no extra trip.
  int xkb_opcode = 0, xkb_event_base = 0, xkb_error_base = 0;
  int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
  XkbQueryExtension(display, &xkb_opcode, &xkb_event_base, &xkb_error_base, &xkb_major, &xkb_minor);
  xcb_get_extension_data(XGetXCBConnection(display), &xcb_xkb_id);
  // Any resource of the connection names it as a client to RECORD.
  synthesis_resource = XCreatePixmap(display, DefaultRootWindow(display), 1, 1, 1);
  XSync(display, False);
}

void send_marker(Display* display, std::uint64_t number) {
  LockDisplay(display);
  void* request = _XGetRequest(display, X_NoOperation, SIZEOF(xReq) + 4);
  const auto word = static_cast<CARD32>(number);
  std::memcpy(static_cast<char*>(request) + SIZEOF(xReq), &word, sizeof word);
  UnlockDisplay(display);
  if (display->synchandler) (*display->synchandler)(display);  // as every request does
}

bool read_marker(const unsigned char* request, std::size_t length, std::uint32_t& number) {
  if (!request || length < SIZEOF(xReq) + sizeof number || request[0] != X_NoOperation) return false;
  std::memcpy(&number, request + SIZEOF(xReq), sizeof number);
  return true;
}

void flush_with_recorded_data(Display* display) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  xcb_discard_reply(connection, xcb_get_input_focus(connection).sequence);
  XFlush(display);
}

}  // namespace brevalink::platform::x11
