// Starts a program with the standard streams on /dev/null and no other descriptor, in the
// environment without the BREVALINK_ settings, with default signal handling and no signal
// blocked, in a session of its own, never through a shell; it is not waited for, only
// reaped so no zombie remains.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace brevalink::platform {

enum class ProgramLookup { ExactPath, SearchPath };

// The error is the system's reason for the failed start.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                ProgramLookup lookup);

}  // namespace brevalink::platform
