#include <libnotify/notify.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/thread-name.hpp"
#include "platform/toast.hpp"

namespace brevalink::platform {

namespace {

// A notification server that hangs blocks the D-Bus call for up to 25 s, so toasts are
// shown by one thread of their own; a caller never waits for it.
class NotifyToasts final : public Toasts {
 public:
  NotifyToasts() : queue_(std::make_shared<Queue>()) {
    // The thread owns the queue with this object, so neither outlives what it waits on.
    std::thread([queue = queue_] { run(*queue); }).detach();
  }

  void show(Toast toast) override {
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->stopped) return;
      // While the server is stuck, older toasts are stale: keep only the latest few.
      if (queue_->toasts.size() >= kMaxQueued) queue_->toasts.pop_front();
      queue_->toasts.push_back(std::move(toast));
    }
    queue_->wake.notify_one();
  }

  void stop(std::chrono::milliseconds limit) override {
    std::unique_lock lock(queue_->mutex);
    queue_->stopped = true;
    queue_->toasts.clear();
    queue_->wake.notify_one();
    queue_->ended_signal.wait_for(lock, limit, [&] { return queue_->ended; });
  }

 private:
  static constexpr size_t kMaxQueued = 4;

  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended_signal;
    std::deque<Toast> toasts;
    bool stopped = false;
    bool ended = false;
  };

  static void run(Queue& queue) {
    name_this_thread("toasts");
    for (;;) {
      Toast toast;
      {
        std::unique_lock lock(queue.mutex);
        queue.wake.wait(lock, [&] { return !queue.toasts.empty() || queue.stopped; });
        if (queue.stopped) {
          queue.ended = true;
          queue.ended_signal.notify_all();
          return;
        }
        toast = std::move(queue.toasts.front());
        queue.toasts.pop_front();
      }
      send(toast);
    }
  }

  static void send(const Toast& toast) {
    if (!notify_is_initted() && !notify_init(toast.app_name.c_str())) return;
    NotifyNotification* notification = notify_notification_new(
        toast.summary.c_str(), toast.body.c_str(),
        toast.icon_path.empty() ? nullptr : toast.icon_path.c_str());
    if (!notification) return;
    notify_notification_set_app_name(notification, toast.app_name.c_str());
    notify_notification_set_timeout(notification, toast.timeout_ms);
    GError* error = nullptr;
    notify_notification_show(notification, &error);
    if (error) g_error_free(error);
    g_object_unref(notification);
  }

  std::shared_ptr<Queue> queue_;
};

}  // namespace

void keep_bus_from_autolaunching() {
  // With no address GIO would run dbus-launch, whose bus lives on after the program.
  // "disabled:" is no transport, so a connection fails instead.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

Provider<Toasts>& toasts_provider() {
  static Provider<Toasts> provider([]() -> std::unique_ptr<Toasts> {
    return std::make_unique<NotifyToasts>();
  });
  return provider;
}

}  // namespace brevalink::platform
