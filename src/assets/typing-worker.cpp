#include "assets/typing-worker.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "assets/typing-path.hpp"
#include "platform/thread-name.hpp"

namespace brevalink {

struct TypingWorker::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable ended_signal;
  std::deque<Task> tasks;
  std::thread thread;
  bool started = false;
  bool closed = false;   // the thread ends once the queue is empty
  bool stopped = false;  // nothing more is taken
  bool ended = false;
};

namespace {

// The lock is held only to take a task, never while one runs.
void run_tasks(std::shared_ptr<TypingWorker::Queue> queue);

// Takes the thread out under the lock; a thread that is not the caller's is joined.
void join_worker(TypingWorker::Queue& queue) {
  std::thread thread;
  {
    std::lock_guard lock(queue.mutex);
    thread = std::move(queue.thread);
  }
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

}  // namespace

TypingWorker::TypingWorker() : queue_(std::make_shared<Queue>()) {}

TypingWorker::~TypingWorker() {
  {
    std::unique_lock lock(queue_->mutex);
    queue_->closed = true;
    queue_->ready.notify_one();
    if (queue_->thread.joinable() && queue_->thread.get_id() == std::this_thread::get_id()) {
      queue_->thread.detach();
      return;
    }
    queue_->ended_signal.wait(lock, [&] { return !queue_->started || queue_->ended; });
  }
  join_worker(*queue_);
}

void TypingWorker::submit(Task task) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->stopped || queue_->closed) return;
  queue_->tasks.push_back(std::move(task));
  if (!queue_->started) {
    try {
      queue_->thread = std::thread(run_tasks, queue_);
      queue_->started = true;
    } catch (const std::system_error&) {
      // No thread to be had now: the task waits for the next submit to try again.
    }
  }
  queue_->ready.notify_one();
}

void TypingWorker::drain() {
  std::promise<void> done;
  std::future<void> drained = done.get_future();
  // A dropped task breaks the promise, which ends the wait as well.
  submit([done = std::move(done)]() mutable { done.set_value(); });
  drained.wait();
}

bool TypingWorker::stop(std::chrono::milliseconds limit) {
  std::deque<Task> dropped;
  bool ended = false;
  {
    std::unique_lock lock(queue_->mutex);
    queue_->stopped = true;
    dropped.swap(queue_->tasks);
    queue_->ready.notify_one();
    // From inside a task: the task is the one in flight, and it has not ended.
    if (queue_->thread.joinable() && queue_->thread.get_id() == std::this_thread::get_id())
      return false;
    ended = queue_->ended_signal.wait_for(lock, limit,
                                          [&] { return !queue_->started || queue_->ended; });
  }
  if (ended) join_worker(*queue_);
  return ended;
}

namespace {

void run_tasks(std::shared_ptr<TypingWorker::Queue> queue) {
  platform::name_this_thread("typing");
  for (;;) {
    TypingWorker::Task task;
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] {
        return queue->stopped || !queue->tasks.empty() || queue->closed;
      });
      if (queue->stopped || queue->tasks.empty()) {
        queue->ended = true;
        queue->ended_signal.notify_all();
        return;
      }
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
