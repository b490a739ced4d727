#include "assets/typing-worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "assets/typing-path.hpp"
#include "platform/thread-name.hpp"

namespace brevalink {

struct TypingWorker::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Task> tasks;
  bool started = false;
  bool closed = false;
};

namespace {

// The lock is held only to take a task, never while one runs.
void run_tasks(std::shared_ptr<TypingWorker::Queue> queue);

}  // namespace

TypingWorker::TypingWorker() : queue_(std::make_shared<Queue>()) {}

TypingWorker::~TypingWorker() {
  std::lock_guard lock(queue_->mutex);
  queue_->closed = true;
  queue_->ready.notify_one();
}

void TypingWorker::submit(Task task) {
  std::lock_guard lock(queue_->mutex);
  queue_->tasks.push_back(std::move(task));
  if (!queue_->started) {
    try {
      std::thread(run_tasks, queue_).detach();
      queue_->started = true;
    } catch (const std::system_error&) {
      // No thread to be had now: the task waits for the next submit to try again.
    }
  }
  queue_->ready.notify_one();
}

namespace {

void run_tasks(std::shared_ptr<TypingWorker::Queue> queue) {
  platform::name_this_thread("typing");
  for (;;) {
    TypingWorker::Task task;
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] { return !queue->tasks.empty() || queue->closed; });
      if (queue->tasks.empty()) return;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    try {
      task();
    } catch (...) {
      // One failed key must not stop the handling of the next ones.
    }
  }
}

}  // namespace

TypingWorker& typing_worker() {
  static TypingWorker worker;
  return worker;
}

void submit_key_event(KeyEvent event) {
  typing_worker().submit(
      [event = std::move(event)]() mutable { handle_key_event(std::move(event)); });
}

void submit_shortcut(ShortcutCode code, void (*handler)(ShortcutCode)) {
  typing_worker().submit([code, handler] { handler(code); });
}

}  // namespace brevalink
