// Process-wide flags derived from the command line, the two activation flags, and the
// debug-line gate that every module writes its diagnostic lines through.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <string>

namespace brevalink {

// The parsed command line: one byte per flag, in this order.
struct Args {
  bool debug = false;
  bool local = false;
  bool autostart = false;
  bool dev = false;
};

std::string format_args(const Args& args);

// Written by main before any other thread exists, read without a lock afterwards.
inline bool debug_output = false;
inline bool debug_mode = false;
inline bool use_app_data_dir = true;

// Expansion is switched on / the foreground application is enabled. Each access is one
// indivisible byte; no ordering with other data is needed.
inline std::atomic<bool> active_flag{false};
inline std::atomic<bool> app_allowed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Writes the text and a newline to standard output while debug_output is set; a line
// that cannot be written is dropped.
void debug_print(std::string text);

// Formats only when the line will be written.
template <typename... T>
void debug_printf(fmt::format_string<T...> format, T&&... values) {
  if (debug_output) debug_print(fmt::format(format, std::forward<T>(values)...));
}

// The typing engine's lines also test debug_mode. A line whose values cost work to make
// tests engine_debug_on() before making them.
inline bool engine_debug_on() { return debug_mode && debug_output; }

template <typename... T>
void engine_debug_printf(fmt::format_string<T...> format, T&&... values) {
  if (engine_debug_on()) debug_print(fmt::format(format, std::forward<T>(values)...));
}

}  // namespace brevalink

template <>
struct fmt::formatter<brevalink::Args> : fmt::formatter<std::string> {
  auto format(const brevalink::Args& args, format_context& ctx) const {
    return fmt::formatter<std::string>::format(brevalink::format_args(args), ctx);
  }
};
