// One long-lived worker fed by a FIFO queue: the key presses and shortcuts that the hook
// listeners hand over are handled one at a time, in the order pressed, and handing over
// never waits for the handling.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "lib/MouseKeyboardHook.V2.hpp"

namespace brevalink {

class TypingWorker {
 public:
  using Task = std::move_only_function<void()>;

  TypingWorker();
  // Runs the tasks already queued, then waits for the thread to end, so that no task runs
  // once the worker is gone. Called on the worker's own thread, it only closes the queue.
  ~TypingWorker();
  TypingWorker(const TypingWorker&) = delete;
  TypingWorker& operator=(const TypingWorker&) = delete;

  // Queues the task and returns at once; the worker thread starts with the first task.
  // A task that throws is dropped and the worker goes on. After stop() the task is dropped.
  void submit(Task task);

  // Waits until every task queued before this call has run.
  void drain();

  // Ends the worker: the tasks still queued and any submitted later are dropped, the one
  // in flight runs to its end. Waits up to `limit` for that and gives whether the thread
  // ended in time (a thread that did not is left to the end of the process).
  bool stop(std::chrono::milliseconds limit);

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
};

// The process's worker, made on first use.
TypingWorker& typing_worker();

// Hands a key press to the worker, which runs handle_key_event with it.
void submit_key_event(KeyEvent event);

// Hands a shortcut to the worker, which runs the handler with it (the activation switch's
// handling of shortcut codes), in order with the keys.
void submit_shortcut(ShortcutCode code, void (*handler)(ShortcutCode));

}  // namespace brevalink
