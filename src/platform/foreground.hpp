// What the desktop tells about the window in front: the process that owns it, that
// process's executable path, and the list of running processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/provider.hpp"

namespace brevalink::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string exe_name;  // raw bytes as the system gives them
};

class Foreground {
 public:
  virtual ~Foreground() = default;

  // The process id of the foreground window's owner; 0 when there is no such window or
  // its owner cannot be told.
  virtual std::uint32_t foreground_process_id() = 0;

  // The full path of the process's executable; nothing when it cannot be queried.
  virtual std::optional<std::string> image_path(std::uint32_t pid) = 0;

  // Every running process; nothing when the list cannot be taken.
  virtual std::optional<std::vector<ProcessEntry>> process_snapshot() = 0;

  // Waits until the window manager reports another active window or the keyboard focus
  // moves, at most `timeout`; wake() ends the wait at once, also one that has not begun
  // yet. Called by one thread at a time, which follows the focus with it.
  virtual void wait_for_change(std::chrono::milliseconds timeout) = 0;
  virtual void wake() = 0;

  // The window with the keyboard focus as the last wait_for_change saw it, without asking
  // the system; 0 when not known. Compared with the focus before a burst is sent.
  virtual std::uint64_t input_focus() = 0;
};

Provider<Foreground>& foreground();

}  // namespace brevalink::platform
