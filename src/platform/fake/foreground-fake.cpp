#include "platform/fake/foreground-fake.hpp"

namespace brevalink::platform {

void FakeForeground::add_process(std::uint32_t pid, std::string exe_name, bool path_readable) {
  std::lock_guard lock(mutex_);
  processes_[pid] = Process{std::move(exe_name), path_readable};
}

void FakeForeground::set_foreground(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  foreground_ = pid;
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
  return "/fake/bin/" + found->second.exe_name;
}

std::optional<std::vector<ProcessEntry>> FakeForeground::process_snapshot() {
  std::lock_guard lock(mutex_);
  ++snapshot_count_;
  if (!snapshot_available_) return std::nullopt;
  std::vector<ProcessEntry> entries;
  for (const auto& [pid, process] : processes_) entries.push_back({pid, process.exe_name});
  return entries;
}

}  // namespace brevalink::platform
