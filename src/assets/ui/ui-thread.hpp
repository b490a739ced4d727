// The UI thread and the bridge through which other threads ask it to run UI functions.
// Every window is built, shown and hidden on the UI thread (the process's main thread).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assets/ui/ui-channel.hpp"

class Fl_Window;

namespace brevalink {

// The argument of a UI function and the answer that comes back to its requester. It is
// moved, never shared. "No value" is an empty std::optional<UiValue>.
struct UiValue {
  struct Widget {
    Fl_Window* window = nullptr;  // windows are never destroyed, so the handle stays valid
  };
  struct List {
    std::vector<std::string> items;
  };
  struct Map {
    std::map<std::string, std::string> entries;
  };
  struct Text {
    std::string text;
  };
  struct Flag {
    bool value = false;
  };

  std::variant<Widget, List, Map, Text, Flag> value;

  template <class Variant>
  const Variant* get_if() const {
    return std::get_if<Variant>(&value);
  }
};

using UiReceiver = Receiver<UiValue>;
// A plain function, no captured state: it answers nothing or a receiver of its answer.
using UiFunction = std::optional<UiReceiver> (*)(std::optional<UiValue> argument);

struct UiRequest {
  std::optional<UiValue> argument;
  UiFunction function = nullptr;
  Sender<std::optional<UiReceiver>> reply;
};

// The process-wide request channel, made on first use and never closed. A send also wakes
// the toolkit's event wait.
class UiRequestChannel {
 public:
  UiRequestChannel();
  // False when the request could not be queued (it is dropped).
  bool send(UiRequest request);
  std::optional<UiRequest> try_recv();

 private:
  Sender<UiRequest> sender_;
  Receiver<UiRequest> receiver_;
};
UiRequestChannel& ui_request_channel();

// Set once by the first ui_thread_main, never cleared.
extern std::atomic<bool> ui_loop_started;
extern std::atomic<bool> ui_channel_ready;

// First call: initialises the toolkit and its theme, starts `work` on a detached thread and
// runs the UI loop on the calling thread; it never returns. Later calls only start `work`
// on a detached thread and return.
void ui_thread_main(std::function<void()> work);

// Runs `function` with `argument` on the UI thread and waits, without a time-out, for its
// answer. Never call it on the UI thread. No value at once while the UI loop is not running.
std::optional<UiValue> call_on_ui_thread(UiFunction function, std::optional<UiValue> argument);

// A receiver that yields `value` once, then reports every sender gone.
UiReceiver ready_receiver(UiValue value);

// On the UI thread, for a shown window: show, raise and ask the window manager to activate.
void bring_window_to_front(Fl_Window* window);

// UI function: hides the window of a Widget; anything else is dropped. Answers nothing.
std::optional<UiReceiver> hide_window_ui(std::optional<UiValue> argument);

}  // namespace brevalink
