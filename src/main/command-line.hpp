// The command definition and its parser.
#pragma once

#include <expected>
#include <string>

#include "lib/process-flags.hpp"

namespace brevalink {

// Why parsing ended the process instead of giving Args: help or version (code 0, printed
// on standard output) or a usage error (code 2, printed on standard error).
struct CommandLineExit {
  int code = 0;
  std::string text;
};

std::expected<Args, CommandLineExit> parse_command_line(int argc, const char* const* argv);

// Parses the process's command line; prints and ends the process on help, version or a
// usage error.
Args parse_args(int argc, const char* const* argv);

}  // namespace brevalink
