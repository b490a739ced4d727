/*
 * Implements the scripted foreground, with all of its state under one mutex. Setting the
 * foreground pid or the input focus, or calling wake(), raises a pending flag and notifies
 * waiters; wait_for_change() consumes that flag, so each change ends the next wait. Snapshots are
 * counted and can be made to fail.
 */
#include "platform/fake/foreground-fake.hpp"

namespace brevalink::platform {

void FakeForeground::add_process(std::uint32_t pid, std::string exe_name, bool path_readable) {
  std::lock_guard lock(mutex_);
  // Replaces any existing entry with this pid.
  processes_[pid] = Process{std::move(exe_name), path_readable};
}

void FakeForeground::set_foreground(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  foreground_ = pid;
  change_pending_ = true;
  changed_.notify_all();
}

void FakeForeground::set_input_focus(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  focus_ = window;
  change_pending_ = true;
  changed_.notify_all();
}

void FakeForeground::wait_for_change(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return change_pending_; });
  // Cleared even on a timeout; a change made before the call ends the wait at once.
  change_pending_ = false;
}

void FakeForeground::wake() {
  std::lock_guard lock(mutex_);
  change_pending_ = true;
  changed_.notify_all();
}

std::uint64_t FakeForeground::input_focus() {
  std::lock_guard lock(mutex_);
  return focus_;
}

void FakeForeground::set_snapshot_available(bool available) {
  std::lock_guard lock(mutex_);
  snapshot_available_ = available;
}

int FakeForeground::snapshot_count() const {
  std::lock_guard lock(mutex_);
  return snapshot_count_;
}

std::uint32_t FakeForeground::foreground_process_id() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::optional<std::string> FakeForeground::image_path(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  auto found = processes_.find(pid);
  if (found == processes_.end() || !found->second.path_readable) return std::nullopt;
  // Unknown pids and unreadable paths both give none.
  return "/fake/bin/" + found->second.exe_name;
}

std::optional<std::vector<ProcessEntry>> FakeForeground::process_snapshot() {
  std::lock_guard lock(mutex_);
  // Counted even when the snapshot then fails.
  ++snapshot_count_;
  if (!snapshot_available_) return std::nullopt;
  std::vector<ProcessEntry> entries;
  // Listed in ascending pid order, as the map keeps them.
  for (const auto& [pid, process] : processes_) entries.push_back({pid, process.exe_name});
  return entries;
}

}  // namespace brevalink::platform
