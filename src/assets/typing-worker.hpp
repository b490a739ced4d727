// One long-lived worker fed by a FIFO queue: the key presses and shortcuts that the hook
// listeners hand over are handled one at a time, in the order pressed, and handing over
// never waits for the handling.
#pragma once

#include <functional>
#include <memory>

#include "lib/MouseKeyboardHook.V2.hpp"

namespace brevalink {

class TypingWorker {
 public:
  using Task = std::move_only_function<void()>;

  TypingWorker();
  // The thread finishes the queued tasks and then ends; it is not waited for.
  ~TypingWorker();
  TypingWorker(const TypingWorker&) = delete;
  TypingWorker& operator=(const TypingWorker&) = delete;

  // Queues the task and returns at once; the worker thread starts with the first task.
  // A task that throws is dropped and the worker goes on.
  void submit(Task task);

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
