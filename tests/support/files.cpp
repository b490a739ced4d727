/*
 * Reads whole files, swaps the umask for one scope, and reads an entry's own permission bits.
 */
#include "support/files.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace brevalink::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ScopedUmask::ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() { ::umask(saved_); }

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the type bits.
  return info.st_mode & 07777;
}

}  // namespace brevalink::testing
