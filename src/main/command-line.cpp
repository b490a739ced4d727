#include "main/command-line.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace brevalink {

namespace {

constexpr std::string_view kLongFlags[] = {"--debug", "--local", "--autostart", "--dev"};

// No default text: the help would show it as a value ("--debug=false"), which the flags
// refuse.
void add_switch(CLI::App& app, const std::string& names, bool& value, const std::string& help) {
  app.add_flag(names, value, help)->group("Args");
}

// The words as the parser gets them, with any value cut off the program's flags, and the
// first flag that was given one.
struct Words {
  std::vector<std::string> words;
  std::optional<std::string> valued_flag;
};

Words without_flag_values(int argc, const char* const* argv) {
  Words out;
  bool options = true;
  for (int i = 0; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") options = false;
    const std::size_t equals = word.find('=');
    if (options && i > 0 && word.starts_with("--") && equals != std::string::npos &&
        std::ranges::find(kLongFlags, std::string_view(word).substr(0, equals)) !=
            std::end(kLongFlags)) {
      word.resize(equals);
      if (!out.valued_flag) out.valued_flag = word;
    }
    out.words.push_back(std::move(word));
  }
  return out;
}

}  // namespace

// The parser would take "--debug=1" as the flag's value, and refuse such a value before it
// looks at a help request. The value is cut off and refused after the parse instead, so it
// is a usage error like an unknown option or a positional argument: the parser answers a
// help or version request in spite of those, and so in spite of this one.
std::expected<Args, CommandLineExit> parse_command_line(int argc, const char* const* argv) {
  Args args;
  CLI::App app("Simple program to greet a person", "brevalink");
  app.set_version_flag("-V,--version", "2.1.3");
  add_switch(app, "-d,--debug", args.debug, "If the debug option is enabled");
  add_switch(app, "-l,--local", args.local, "if the local server enabled");
  add_switch(app, "-a,--autostart", args.autostart, "If the software is opening from startup");
  add_switch(app, "--dev", args.dev, "If the software in production mode");
  const Words given = without_flag_values(argc, argv);
  std::vector<const char*> words;
  for (const std::string& word : given.words) words.push_back(word.c_str());
  auto usage_error = [&](std::string_view message) {
    std::ostringstream text;
    text << "error: " << message << "\n\n" << app.help();
    return std::unexpected(CommandLineExit{2, text.str()});
  };
  try {
    app.parse(static_cast<int>(words.size()), words.data());
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(CommandLineExit{0, app.help()});
  } catch (const CLI::CallForAllHelp&) {
    return std::unexpected(CommandLineExit{0, app.help("", CLI::AppFormatMode::All)});
  } catch (const CLI::CallForVersion&) {
    return std::unexpected(CommandLineExit{0, app.version() + "\n"});
  } catch (const CLI::ParseError& error) {
    if (given.valued_flag) return usage_error(*given.valued_flag + " takes no value");
    return usage_error(error.what());
  }
  if (given.valued_flag) return usage_error(*given.valued_flag + " takes no value");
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
