/*
 * Opens a program file once and keeps its descriptor, so the file that was checked is the very
 * file later started. ProgramFile::open refuses links, anything but a regular file, and files that
 * another user, the group or others may write. X11ProcessStart then adds the owner's execute bit
 * through that descriptor and passes the descriptor and path to spawn_detached_file, together with
 * withheld_prefix.
 */
#include "platform/process-start.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/x11/detached-spawn.hpp"

namespace brevalink::platform {

std::expected<ProgramFile, std::string> ProgramFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(fmt::format("Program file error: {}", std::strerror(errno)));
  // Wrapped before the checks, so the destructor closes the descriptor on each early return below.
  ProgramFile file(fd, path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(fmt::format("Program file error: {}", std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("Program file error: not a regular file"));
  // Anyone else who may write to it could change the bytes after they were checked.
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(std::string("Program file error: others may change the file"));
  return file;
}

// The moved-from object is left with -1, so only one destructor closes the descriptor.
ProgramFile::ProgramFile(ProgramFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

ProgramFile& ProgramFile::operator=(ProgramFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

ProgramFile::~ProgramFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

class X11ProcessStart final : public ProcessStart {
 public:
  std::expected<void, std::string> start_detached(const ProgramFile& program,
                                                  std::string_view withheld_prefix) override {
    // A download arrives without the execute bit; the owner gets it, nobody else. Set
    // through the descriptor, on the very file that is started.
    struct stat info {};
    if (::fstat(program.descriptor(), &info) != 0)
      return std::unexpected(fmt::format("Process start error: {}", std::strerror(errno)));
    // Only the owner's execute bit is added and the other mode bits are kept, so 0600 becomes
    // 0700; a file that already has the bit is not touched.
    if ((info.st_mode & S_IXUSR) == 0 && ::fchmod(program.descriptor(), (info.st_mode & 07777) | S_IXUSR) != 0)
      return std::unexpected(fmt::format("Process start error: {}", std::strerror(errno)));

    // What gets started is given as the descriptor; the path is only the single entry of the
    // argument list.
    auto started = spawn_detached_file(program.descriptor(), {program.path().string()}, withheld_prefix);
    if (!started) return std::unexpected(fmt::format("Process start error: {}", started.error()));
    return {};
  }
};

}  // namespace

std::unique_ptr<ProcessStart> make_x11_process_start() { return std::make_unique<X11ProcessStart>(); }

}  // namespace brevalink::platform
