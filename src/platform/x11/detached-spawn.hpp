// Starts a program with the standard streams on /dev/null and no other descriptor, in the
// environment without the variables of a given prefix, with default signal handling and
// no signal blocked, in a session of its own, never through a shell; it is not waited
// for, only reaped so no zombie remains.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brevalink::platform {

enum class ProgramLookup { ExactPath, SearchPath };

// The error is the system's reason for the failed start.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                ProgramLookup lookup, std::string_view withheld_prefix);

// The same for the program open at `program_fd`: the file that descriptor refers to is
// started, not whatever its path leads to by now. argv[0] is only the name it is given.
std::expected<void, std::string> spawn_detached_file(int program_fd, const std::vector<std::string>& argv,
                                                     std::string_view withheld_prefix);

}  // namespace brevalink::platform
