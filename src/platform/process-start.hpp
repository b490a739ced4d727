// Starts a downloaded program as an independent process: no arguments, the standard
// streams on the null device and no other descriptor, the environment without the
// program's own settings, default signal handling, a session of its own, not waited for.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/provider.hpp"

namespace brevalink::platform {

// A program file opened once: what is checked and what is started are the bytes of this
// one file, whatever becomes of its path in between.
class ProgramFile {
 public:
  // The file itself, never a link: a regular file of this user's that nobody else may
  // write to, so its bytes cannot change behind the check.
  static std::expected<ProgramFile, std::string> open(const std::filesystem::path& path);

  ProgramFile(ProgramFile&& other) noexcept;
  ProgramFile& operator=(ProgramFile&& other) noexcept;
  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;
  ~ProgramFile();

  // Open for reading and close-on-exec.
  int descriptor() const { return fd_; }
  // Where it was opened from; for messages only, the path may lead elsewhere by now.
  const std::filesystem::path& path() const { return path_; }

 private:
  ProgramFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

class ProcessStart {
 public:
  virtual ~ProcessStart() = default;
  // Environment variables whose names begin with `withheld_prefix` do not reach it.
  virtual std::expected<void, std::string> start_detached(const ProgramFile& program,
                                                          std::string_view withheld_prefix) = 0;
};

Provider<ProcessStart>& process_start_provider();
std::unique_ptr<ProcessStart> make_x11_process_start();

}  // namespace brevalink::platform
