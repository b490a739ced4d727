/*
 * Builds the message and confirmation dialogs on the UI thread and carries their answers back to
 * workers. A worker calls show_message or ask_confirmation, which wraps its text in a UiValue Map
 * and runs message_dialog_ui or confirm_dialog_ui through call_on_ui_thread. Those build the
 * window, give a Dialog holding the channel's senders to the button and window callbacks, and
 * return the receiver. The callbacks send a Widget for a message or a Flag for a confirmation when
 * a button is pressed or the window hides or closes. The KindStyle table gives each ResponseKind
 * its text, title, icon, colour and beep.
 */
#include "assets/ui/message-dialog.hpp"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Help_View.H>
#include <FL/fl_ask.H>

#ifdef Success
#undef Success  // X11's, from the FLTK drawing headers
#endif

#include <array>
#include <string_view>

#include "assets/store/data-folder.hpp"
#include "assets/ui/event-window.hpp"
#include "assets/ui/ico-image.hpp"
#include "assets/ui/picture-load.hpp"

namespace brevalink {
namespace {

// One row per kind; `text` is its name in requests and server answers, `beep` an fl_beep type.
struct KindStyle {
  ResponseKind kind;
  std::string_view text;
  const char* title;
  const char* icon;
  Fl_Color selection;
  int beep;
};

const std::array<KindStyle, 5> kind_styles{{
    {ResponseKind::Error, "error", "Oops, Error!", "./images/error-icon.png",
     fl_rgb_color(237, 27, 46), FL_BEEP_ERROR},
    {ResponseKind::Success, "success", "Great!", "./images/success-icon.png",
     fl_rgb_color(37, 174, 136), FL_BEEP_NOTIFICATION},
    {ResponseKind::Info, "info", "Acknowledgement!", "./images/info-icon.png",
     fl_rgb_color(33, 150, 243), FL_BEEP_MESSAGE},
    {ResponseKind::Danger, "danger", "Warning!", "./images/warning-icon.png",
     fl_rgb_color(248, 77, 2), FL_BEEP_ERROR},
    {ResponseKind::Null, "null", "", "./images/error-icon.png", fl_rgb_color(226, 117, 94),
     FL_BEEP_ERROR},
}};

const KindStyle& style_of(ResponseKind kind) {
  for (const auto& style : kind_styles)
    if (style.kind == kind) return style;
  // A kind missing from the table takes the last row, Null's.
  return kind_styles.back();
}

constexpr int dialog_width = 400;
constexpr int dialog_height = 150;
const Fl_Color dialog_colour = fl_rgb_color(254, 254, 254);

// One dialog's window and the senders its callbacks hold. Kept for the life of the
// process, like the window.
struct Dialog {
  // Set by centred_window; the callbacks hide the window through this pointer.
  EventWindow* window = nullptr;
  std::string title;
  std::string html;
  Sender<UiValue> button_sender;   // OK, or Yes
  Sender<UiValue> second_sender;   // Cancel (confirmation only)
  Sender<UiValue> event_sender;
};

const UiValue::Map* map_of(const std::optional<UiValue>& argument) {
  return argument ? argument->get_if<UiValue::Map>() : nullptr;
}

std::string entry(const UiValue::Map& map, const std::string& key) {
  auto found = map.entries.find(key);
  // A missing key reads as an empty string, so a request without a title gives an untitled window.
  return found == map.entries.end() ? std::string() : found->second;
}

std::string html_of(const std::string& text) {
  // The empty paragraph puts a line of space above the bold, centred text.
  return "<p> </p><b><center>" + text + "</center></b>";
}

EventWindow* centred_window(Dialog& dialog) {
  auto* window = new EventWindow((Fl::w() - dialog_width) / 2, (Fl::h() - dialog_height) / 2,
                                 dialog_width, dialog_height);
  // copy_label gives the window its own copy of the title string.
  window->copy_label(dialog.title.c_str());
  window->color(dialog_colour);
  window->resizable(nullptr);
  window->xclass("brevalink-dialog");
  dialog.window = window;
  return window;
}

// The colour goes in before the value, which lays the text out.
void add_text_area(Dialog& dialog, Fl_Color text_colour) {
  const int w = dialog_width - 20;
  // The text takes the top 100 pixels; the separator at 99 and the 30-pixel buttons at 110 share
  // the remaining 50.
  const int h = dialog_height - 50;
  auto* text = new Fl_Help_View(10, 0, w, h);
  text->box(FL_FLAT_BOX);
  text->color(dialog_colour);
  text->textfont(FL_TIMES);
  text->textsize(18);
  text->textcolor(text_colour);
  text->value(dialog.html.c_str());
}

void add_separator() {
  new Fl_Box(FL_EMBOSSED_FRAME, 10, dialog_height - 51, dialog_width - 20, 2, nullptr);
}

Fl_Button* add_button(int x, const char* label, int shortcut) {
  // Every button sits at y 110 and is 100 wide; x 150 centres one in the 400-pixel dialog, and 90
  // and 210 place two with a 20-pixel gap around the centre.
  auto* button = new Fl_Button(x, 110, 100, 30, label);
  button->labelfont(FL_TIMES);
  button->labelsize(14);
  button->shortcut(shortcut);
  return button;
}

void present(EventWindow* window) {
  window->end();
  window->show();
  (void)window->take_focus();
  bring_window_to_front(window);
}

UiValue widget_of(const Dialog& dialog) { return UiValue{UiValue::Widget{dialog.window}}; }
UiValue flag(bool value) { return UiValue{UiValue::Flag{value}}; }

}  // namespace

std::string response_kind_text(ResponseKind kind) { return std::string(style_of(kind).text); }

ResponseKind parse_response_kind(std::string text) {
  for (const auto& style : kind_styles)
    if (style.text == text) return style.kind;
  return ResponseKind::Null;
}

UiValue MessageRequest(ResponseKind kind, std::string text) {
  return UiValue{UiValue::Map{{{"respond", response_kind_text(kind)}, {"payload", std::move(text)}}}};
}

UiValue ConfirmRequest(std::string title, std::string question) {
  return UiValue{UiValue::Map{{{"title", std::move(title)}, {"payload", std::move(question)}}}};
}

void show_message(ResponseKind kind, std::string text) {
  (void)call_on_ui_thread(message_dialog_ui, MessageRequest(kind, std::move(text)));
}

std::expected<bool, std::string> ask_confirmation(std::string title, std::string question) {
  auto answer =
      call_on_ui_thread(confirm_dialog_ui, ConfirmRequest(std::move(title), std::move(question)));
  // call_on_ui_thread answering nothing becomes the first error; an answer that is not a Flag
  // becomes the second.
  if (!answer) return std::unexpected(std::string("Confirm dialog failed."));
  if (const auto* flag = answer->get_if<UiValue::Flag>()) return flag->value;
  return std::unexpected(std::string("Confirm data invalid."));
}

std::optional<UiReceiver> message_dialog_ui(std::optional<UiValue> argument) {
  const UiValue::Map* request = map_of(argument);
  // Anything but a Map opens no dialog.
  if (!request) return std::nullopt;

  const auto respond = request->entries.find("respond");
  const ResponseKind kind =
      respond == request->entries.end() ? ResponseKind::Null : parse_response_kind(respond->second);
  const KindStyle& style = style_of(kind);

  auto* dialog = new Dialog;
  dialog->title = style.title;
  dialog->html = html_of(entry(*request, "payload"));

  EventWindow* window = centred_window(*dialog);
  // The icon is set only when the PNG loads; otherwise the window has none.
  if (auto icon = load_png_picture(picture_file(style.icon).c_str()))
    window->icon(static_cast<const Fl_RGB_Image*>(icon.get()));
  add_text_area(*dialog, FL_FOREGROUND_COLOR);
  add_separator();
  Fl_Button* ok = add_button(150, "OK", FL_Enter);
  ok->selection_color(style.selection);

  auto [sender, receiver] = make_channel<UiValue>();
  dialog->button_sender = sender;
  // One channel serves both the OK button and the window events; the move comes last so the copy
  // above still had a state to copy.
  dialog->event_sender = std::move(sender);
  ok->callback(on_message_ok, dialog);
  window->on_event([dialog](int event) { return on_message_dialog_event(dialog, event); });

  fl_beep(style.beep);
  present(window);
  // The worker waits on this receiver; the first value sent is the dialog's answer.
  return std::move(receiver);
}

std::optional<UiReceiver> confirm_dialog_ui(std::optional<UiValue> argument) {
  const UiValue::Map* request = map_of(argument);
  if (!request) return std::nullopt;

  auto* dialog = new Dialog;
  dialog->title = entry(*request, "title");
  dialog->html = html_of(entry(*request, "payload"));

  EventWindow* window = centred_window(*dialog);
  {
    QuietToolkit quiet;
    Fl_ICO_Image icon(picture_file("./images/logo.ico").c_str());
    // Set only when the ICO decodes to a picture with a width.
    if (!icon.fail() && icon.w() > 0) window->icon(static_cast<const Fl_RGB_Image*>(&icon));
  }
  add_text_area(*dialog, fl_rgb_color(80, 80, 80));
  add_separator();
  Fl_Button* cancel = add_button(210, "Cancel", FL_Escape);
  Fl_Button* yes = add_button(90, "Yes", FL_Enter);
  cancel->color(fl_rgb_color(223, 223, 223));
  yes->color(fl_rgb_color(223, 223, 223));

  auto [sender, receiver] = make_channel<UiValue>();
  dialog->button_sender = sender;
  // Both buttons and the window events share one channel, so the worker takes whichever value
  // arrives first.
  dialog->second_sender = sender;
  dialog->event_sender = std::move(sender);
  cancel->callback(on_confirm_cancel, dialog);
  yes->callback(on_confirm_yes, dialog);
  window->on_event([dialog](int event) { return on_confirm_dialog_event(dialog, event); });

  present(window);
  fl_beep(FL_BEEP_MESSAGE);
  return std::move(receiver);
}

void on_message_ok(Fl_Widget*, void* data) {
  auto* dialog = static_cast<Dialog*>(data);
  dialog->window->hide();
  (void)dialog->button_sender.send(widget_of(*dialog));
}

bool on_message_dialog_event(void* data, int event) {
  // Only hiding and closing are handled, answering true; every other event returns false.
  if (event != FL_HIDE && event != FL_CLOSE) return false;
  auto* dialog = static_cast<Dialog*>(data);
  (void)dialog->event_sender.send(widget_of(*dialog));
  return true;
}

// True goes out before the hide, whose handler sends false.
void on_confirm_yes(Fl_Widget*, void* data) {
  auto* dialog = static_cast<Dialog*>(data);
  (void)dialog->button_sender.send(flag(true));
  dialog->window->hide();
}

void on_confirm_cancel(Fl_Widget*, void* data) {
  auto* dialog = static_cast<Dialog*>(data);
  (void)dialog->second_sender.send(flag(false));
  dialog->window->hide();
}

bool on_confirm_dialog_event(void* data, int event) {
  if (event != FL_HIDE && event != FL_CLOSE) return false;
  auto* dialog = static_cast<Dialog*>(data);
  (void)dialog->event_sender.send(flag(false));
  return true;
}

}  // namespace brevalink
