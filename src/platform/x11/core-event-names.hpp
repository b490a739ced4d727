// The core protocol's event types as constants. X.h gives them as macros, which clash with
// the program's own event kinds, so they are taken out: include this after the X11 headers
// and before the program's own.
#pragma once

#include <X11/X.h>

namespace brevalink::platform::x11 {

inline constexpr int kXKeyPress = KeyPress;
inline constexpr int kXKeyRelease = KeyRelease;
inline constexpr int kXButtonPress = ButtonPress;
inline constexpr int kXButtonRelease = ButtonRelease;
inline constexpr int kXMotionNotify = MotionNotify;

}  // namespace brevalink::platform::x11

#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease
#undef MotionNotify
#undef min
#undef max
