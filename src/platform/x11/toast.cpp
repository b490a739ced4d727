#include <libnotify/notify.h>

#include <condition_variable>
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
      // While the server is stuck, older toasts are stale: keep only the latest few.
      if (queue_->toasts.size() >= kMaxQueued) queue_->toasts.pop_front();
      queue_->toasts.push_back(std::move(toast));
    }
    queue_->wake.notify_one();
  }

 private:
  static constexpr size_t kMaxQueued = 4;

  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Toast> toasts;
  };

  static void run(Queue& queue) {
    name_this_thread("toasts");
    for (;;) {
      Toast toast;
      {
        std::unique_lock lock(queue.mutex);
        queue.wake.wait(lock, [&] { return !queue.toasts.empty(); });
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

Provider<Toasts>& toasts_provider() {
  static Provider<Toasts> provider([]() -> std::unique_ptr<Toasts> {
    return std::make_unique<NotifyToasts>();
  });
  return provider;
}

}  // namespace brevalink::platform
