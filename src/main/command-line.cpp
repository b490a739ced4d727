#include "main/command-line.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

namespace brevalink {

namespace {

void add_switch(CLI::App& app, const std::string& names, bool& value, const std::string& help) {
  app.add_flag(names, value, help)
      ->group("Args")
      ->default_str("false")
      ->disable_flag_override();
}

// The parser accepts "--flag=true" for a flag; the flags here take no value at all.
std::optional<std::string> flag_given_a_value(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--") break;
    if (word.starts_with("--") && word.find('=') != std::string_view::npos)
      return std::string(word.substr(0, word.find('=')));
  }
  return std::nullopt;
}

}  // namespace

std::expected<Args, CommandLineExit> parse_command_line(int argc, const char* const* argv) {
  Args args;
  CLI::App app("Simple program to greet a person", "brevalink");
  app.set_version_flag("-V,--version", "2.1.3");
  add_switch(app, "-d,--debug", args.debug, "If the debug option is enabled");
  add_switch(app, "-l,--local", args.local, "if the local server enabled");
  add_switch(app, "-a,--autostart", args.autostart, "If the software is opening from startup");
  add_switch(app, "--dev", args.dev, "If the software in production mode");
  try {
    if (auto flag = flag_given_a_value(argc, argv))
      throw CLI::ArgumentMismatch(*flag + " takes no value");
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(CommandLineExit{0, app.help()});
  } catch (const CLI::CallForAllHelp&) {
    return std::unexpected(CommandLineExit{0, app.help("", CLI::AppFormatMode::All)});
  } catch (const CLI::CallForVersion&) {
    return std::unexpected(CommandLineExit{0, app.version() + "\n"});
  } catch (const CLI::ParseError& error) {
    std::ostringstream text;
    text << "error: " << error.what() << "\n\n" << app.help();
    return std::unexpected(CommandLineExit{2, text.str()});
  }
  return args;
}

Args parse_args(int argc, const char* const* argv) {
  auto parsed = parse_command_line(argc, argv);
  if (parsed) return *parsed;
  std::FILE* stream = parsed.error().code == 0 ? stdout : stderr;
  std::fputs(parsed.error().text.c_str(), stream);
  std::fflush(stream);
  std::exit(parsed.error().code);
}

}  // namespace brevalink
