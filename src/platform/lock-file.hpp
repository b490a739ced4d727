// An exclusive, non-blocking lock on a file that the system drops when the process ends.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "platform/provider.hpp"

namespace brevalink::platform {

// Holds the lock while it lives.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

enum class LockFailure {
  Open,        // the file could not be opened or created, or is a link or no regular file
  NotGranted,  // another holder has it, or the lock call failed
};

class LockFiles {
 public:
  virtual ~LockFiles() = default;
  // Opens the file itself for writing (created when missing, its content left as it is,
  // never through a link) and locks it.
  virtual std::expected<std::unique_ptr<HeldLock>, LockFailure> lock_exclusive(
      const std::filesystem::path& path) = 0;
};

Provider<LockFiles>& lock_files_provider();
inline LockFiles& lock_files() { return lock_files_provider().get(); }

}  // namespace brevalink::platform
