// Switching expansion on and off, and the handling of the hook's shortcut codes.
#pragma once

#include <string>

#include "lib/MouseKeyboardHook.V2.hpp"

namespace brevalink {

// Sets the activation flags, starts or stops the window sensor, enables or disables the
// hook's listeners, brings the tray icon into line and, with notify, shows a toast.
void set_active(bool on, bool notify);

// F3 switches expansion without a toast; the other codes start a new typed record while
// expansion acts.
void handle_hook_signal(ShortcutCode code);

// The absolute, resolved path of "./images/logo.png" in the data folder; empty when it cannot
// be opened.
// Computed on first use.
const std::string& logo_path();

}  // namespace brevalink
