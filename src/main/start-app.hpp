// The start-up sequence and the listeners it registers with the input hook.
#pragma once

#include <optional>
#include <string>

#include "assets/ui/ui-thread.hpp"
#include "lib/MouseKeyboardHook.V2.hpp"
#include "lib/process-flags.hpp"

namespace brevalink {

// Written only by the start worker.
inline bool splash_shown = false;
inline std::optional<UiValue> splash_window;

// Runs once on the start worker; either completes or ends the process (0 at the autostart
// gate, -1 after a failed step).
void start_app(Args args);

// The hook listeners. Key presses and shortcuts go to the typing worker and the listener
// returns at once; a click re-checks the foreground application on the hook thread.
void on_key_event(KeyEvent event);
void on_mouse_click(ButtonEvent event);
void on_hook_signal(ShortcutCode code);

}  // namespace brevalink
