// Reads this process's own memory figures from /proc, for the benchmarks that report them.
#pragma once

#include <fstream>
#include <string>

namespace brevalink::bench {

// A field of /proc/self/status in KiB (VmRSS, VmHWM, ...); -1 when it is not there.
inline long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace brevalink::bench
