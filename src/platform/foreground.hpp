// What the desktop tells about the window in front: the process that owns it, that
// process's executable path, and the list of running processes.
#pragma once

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
};

Provider<Foreground>& foreground();

}  // namespace brevalink::platform
