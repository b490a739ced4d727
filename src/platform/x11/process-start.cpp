#include "platform/process-start.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/x11/detached-spawn.hpp"

namespace brevalink::platform {
namespace {

class X11ProcessStart final : public ProcessStart {
 public:
  std::expected<void, std::string> start_detached(const std::filesystem::path& program) override {
    // A download arrives without the execute bit; the owner gets it, nobody else.
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0)
      return std::unexpected(fmt::format("Process start error: {}", std::strerror(errno)));
    if ((info.st_mode & S_IXUSR) == 0 && ::chmod(program.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0)
      return std::unexpected(fmt::format("Process start error: {}", std::strerror(errno)));

    auto started = spawn_detached({program.string()}, ProgramLookup::ExactPath);
    if (!started) return std::unexpected(fmt::format("Process start error: {}", started.error()));
    return {};
  }
};

}  // namespace

std::unique_ptr<ProcessStart> make_x11_process_start() { return std::make_unique<X11ProcessStart>(); }

}  // namespace brevalink::platform
