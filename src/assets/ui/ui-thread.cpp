#include "assets/ui/ui-thread.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Shared_Image.H>
#include <FL/Fl_Window.H>

#include <thread>

#include "assets/ui/theme.hpp"
#include "platform/window-front.hpp"

namespace brevalink {

std::atomic<bool> ui_loop_started{false};
std::atomic<bool> ui_channel_ready{false};

UiRequestChannel::UiRequestChannel() {
  auto [sender, receiver] = make_channel<UiRequest>();
  sender_ = std::move(sender);
  receiver_ = std::move(receiver);
}

bool UiRequestChannel::send(UiRequest request) {
  if (!sender_.send(std::move(request))) return false;
  // Before the toolkit is set up there is no wait to end (and awake needs the lock first).
  if (ui_channel_ready.load()) Fl::awake();
  return true;
}

std::optional<UiRequest> UiRequestChannel::try_recv() { return receiver_.try_recv(); }

UiRequestChannel& ui_request_channel() {
  static UiRequestChannel channel;
  return channel;
}

namespace {

void serve(UiRequest request) {
  std::optional<UiReceiver> answer;
  if (request.function) answer = request.function(std::move(request.argument));
  // A requester that is gone gets nothing; the answer is dropped with the request.
  (void)request.reply.send(std::move(answer));
}

[[noreturn]] void run_ui_loop() {
  for (;;) {
    // With no time-out. Not the no-argument Fl::wait(): with every window hidden it returns
    // at once without flushing, so a hide would never reach the server.
    // The wait gives up the toolkit lock while it sleeps, so other threads' toolkit calls
    // get in; each send's Fl::awake ends one wait, so no request is left waiting.
    Fl::wait(1e20);
    if (auto request = ui_request_channel().try_recv()) serve(std::move(*request));
  }
}

}  // namespace

void ui_thread_main(std::function<void()> work) {
  if (ui_loop_started.exchange(true)) {
    std::thread(std::move(work)).detach();
    return;
  }
  Fl::lock();
  fl_register_images();
  Fl::scheme("base");
  apply_theme();
  ui_channel_ready.store(true);
  std::thread(std::move(work)).detach();
  run_ui_loop();
}

std::optional<UiValue> call_on_ui_thread(UiFunction function, std::optional<UiValue> argument) {
  if (!ui_channel_ready.load()) return std::nullopt;
  auto [reply_sender, reply] = make_channel<std::optional<UiReceiver>>();
  if (!ui_request_channel().send(UiRequest{std::move(argument), function, std::move(reply_sender)}))
    return std::nullopt;
  std::optional<std::optional<UiReceiver>> answer = reply.recv();
  if (!answer || !*answer) return std::nullopt;
  return (*answer)->recv();
}

UiReceiver ready_receiver(UiValue value) {
  auto [sender, receiver] = make_channel<UiValue>();
  (void)sender.send(std::move(value));
  return std::move(receiver);
}

void bring_window_to_front(Fl_Window* window) {
  if (!window || !window->shown()) return;
  window->show();  // raises a window that is already shown
  platform::window_front().get().activate(window);
}

std::optional<UiReceiver> hide_window_ui(std::optional<UiValue> argument) {
  if (argument) {
    if (const auto* widget = argument->get_if<UiValue::Widget>(); widget && widget->window)
      widget->window->hide();
  }
  return std::nullopt;
}

}  // namespace brevalink
