// Starts a program as an independent process: no arguments, the standard streams on the
// null device and no other descriptor, the environment without the BREVALINK_ settings,
// default signal handling, a session of its own, not waited for.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/provider.hpp"

namespace brevalink::platform {

class ProcessStart {
 public:
  virtual ~ProcessStart() = default;
  virtual std::expected<void, std::string> start_detached(const std::filesystem::path& program) = 0;
};

Provider<ProcessStart>& process_start_provider();
std::unique_ptr<ProcessStart> make_x11_process_start();

}  // namespace brevalink::platform
