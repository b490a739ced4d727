// Message and confirmation dialogs, opened from worker threads through the UI bridge, and
// the kind of a message or server answer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "assets/ui/ui-thread.hpp"

// FLTK's drawing headers bring in X11, whose `Success` macro would hide the kind.
#ifdef Success
#undef Success
#endif

class Fl_Widget;

namespace brevalink {

enum class ResponseKind : std::uint8_t { Error = 0, Success = 1, Info = 2, Danger = 3, Null = 4 };

std::string response_kind_text(ResponseKind kind);
// Exact, case-sensitive; any other text is Null.
ResponseKind parse_response_kind(std::string text);

// UiValue Maps: `respond` and `payload`; `title` and `payload`. Payloads are HTML.
UiValue MessageRequest(ResponseKind kind, std::string text);
UiValue ConfirmRequest(std::string title, std::string question);

// Blocks the calling worker until the dialog is dismissed; returns at once when the UI loop
// is not running.
void show_message(ResponseKind kind, std::string text);
// True for Yes. Errors: "Confirm dialog failed." (no UI loop), "Confirm data invalid.".
std::expected<bool, std::string> ask_confirmation(std::string title, std::string question);

// UI functions.
std::optional<UiReceiver> message_dialog_ui(std::optional<UiValue> argument);
std::optional<UiReceiver> confirm_dialog_ui(std::optional<UiValue> argument);

// Callbacks (UI thread). The data is the dialog's own state.
void on_message_ok(Fl_Widget* button, void* dialog);
bool on_message_dialog_event(void* dialog, int event);
void on_confirm_yes(Fl_Widget* button, void* dialog);
void on_confirm_cancel(Fl_Widget* button, void* dialog);
bool on_confirm_dialog_event(void* dialog, int event);

}  // namespace brevalink
