// Small file helpers shared by the tests.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace brevalink::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The process's umask set for one scope, as a user's desktop or shell may set it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// The permission bits of the entry itself (a link is not followed).
unsigned mode_of(const std::filesystem::path& path);

}  // namespace brevalink::testing
