// A scripted foreground for tests: the foreground pid and the process table are set by
// the test; a process can be marked as one whose image path cannot be queried.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "platform/foreground.hpp"

namespace brevalink::platform {

class FakeForeground final : public Foreground {
 public:
  // Adds or replaces a process; its image path is "/fake/bin/" + exe_name.
  void add_process(std::uint32_t pid, std::string exe_name, bool path_readable = true);
  void set_foreground(std::uint32_t pid);
  void set_snapshot_available(bool available);
  // The window with the keyboard focus; a change, like a new foreground pid, ends a
  // wait_for_change.
  void set_input_focus(std::uint64_t window);

  // How often the process list was taken.
  int snapshot_count() const;

  std::uint32_t foreground_process_id() override;
  std::optional<std::string> image_path(std::uint32_t pid) override;
  std::optional<std::vector<ProcessEntry>> process_snapshot() override;
  void wait_for_change(std::chrono::milliseconds timeout) override;
  void wake() override;
  std::uint64_t input_focus() override;

 private:
  struct Process {
    std::string exe_name;
    bool path_readable = true;
  };
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Process> processes_;
  std::uint32_t foreground_ = 0;
  bool snapshot_available_ = true;
  int snapshot_count_ = 0;
  std::uint64_t focus_ = 0;
  std::condition_variable changed_;
  bool change_pending_ = false;
};

}  // namespace brevalink::platform
