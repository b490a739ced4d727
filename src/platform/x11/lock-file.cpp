#include "platform/lock-file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevalink::platform {

namespace {

class FileLock final : public HeldLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { close(fd_); }

 private:
  int fd_;
};

class PosixLockFiles final : public LockFiles {
 public:
  std::expected<std::unique_ptr<HeldLock>, LockFailure> lock_exclusive(
      const std::filesystem::path& path) override {
    // Never through a link, and never cut: only the lock counts, so a link planted in its
    // place cannot make the start write to another file. O_NONBLOCK keeps a planted FIFO
    // from holding the start.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return std::unexpected(LockFailure::Open);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd);
      return std::unexpected(LockFailure::Open);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return std::unexpected(LockFailure::NotGranted);
    }
    return std::make_unique<FileLock>(fd);
  }
};

}  // namespace

Provider<LockFiles>& lock_files_provider() {
  static Provider<LockFiles> provider([]() -> std::unique_ptr<LockFiles> {
    return std::make_unique<PosixLockFiles>();
  });
  return provider;
}

}  // namespace brevalink::platform
