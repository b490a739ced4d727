/*
 * Tests command-line parsing: which flags set which fields, and what each kind of word makes the
 * parser do. A successful parse gives an Args value, compared by its formatted text. Help and
 * version requests end with code 0 and the text to print, and they win over any usage error in the
 * same command line; unknown options, positional words and flags given a value end with code 2.
 */
#include "main/command-line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brevalink {
namespace {

// Puts a program name in front, as argv would have it, so the test cases list only the arguments.
std::expected<Args, CommandLineExit> parse(std::vector<const char*> words) {
  words.insert(words.begin(), "brevalink");
  return parse_command_line(static_cast<int>(words.size()), words.data());
}

struct FlagCase {
  std::vector<const char*> words;
  Args expected;
};

TEST(CommandLine, FlagsSetTheirFields) {
  // Short flags can be combined, as in "-dla"; the last case lists all four flags, so it sets all
  // four fields.
  const FlagCase cases[] = {
      {{}, {}},
      {{"-d"}, {.debug = true}},
      {{"--debug", "--local"}, {.debug = true, .local = true}},
      {{"-a", "--dev"}, {.autostart = true, .dev = true}},
      {{"-dla"}, {.debug = true, .local = true, .autostart = true}},
      {{"--autostart", "-l", "--dev", "--debug"}, {true, true, true, true}},
  };
  for (const auto& c : cases) {
    auto args = parse(c.words);
    ASSERT_TRUE(args.has_value()) << c.words.size();
    // Compared through format_args, so every field takes part in the check.
    EXPECT_EQ(format_args(*args), format_args(c.expected));
  }
}

TEST(CommandLine, HelpAndVersionEndWithZero) {
  auto help = parse({"--help"});
  ASSERT_FALSE(help.has_value());
  EXPECT_EQ(help.error().code, 0);
  for (const char* text : {"Simple program to greet a person", "If the debug option is enabled",
                           "if the local server enabled", "If the software is opening from startup",
                           "If the software in production mode", "--dev", "Args"}) {
    EXPECT_NE(help.error().text.find(text), std::string::npos) << text;
  }
  for (const char* flag : {"-V", "--version"}) {
    auto version = parse({flag});
    ASSERT_FALSE(version.has_value());
    EXPECT_EQ(version.error().code, 0);
    EXPECT_NE(version.error().text.find("2.1.3"), std::string::npos);
  }
  EXPECT_EQ(parse({"-h"}).error().code, 0);
}

// The help shows each flag in a form that the parser then accepts.
TEST(CommandLine, HelpShowsTheFlagsWithoutAValue) {
  const std::string help = parse({"--help"}).error().text;
  for (const char* flag : {"-d,--debug ", "-l,--local ", "-a,--autostart ", "--dev "})
    EXPECT_NE(help.find(flag), std::string::npos) << flag << "\n" << help;
  // No '=' in the help, since none of the flags takes a value.
  EXPECT_EQ(help.find('='), std::string::npos) << help;
}

// A value given to a flag is a usage error like an unknown option or a positional
// argument, and a help or version request is answered in spite of any of them.
TEST(CommandLine, HelpAndVersionOutrankEveryUsageError) {
  // In each case a usage error comes before, after or beside the help or version flag, and the
  // answer is still code 0.
  for (auto words : std::vector<std::vector<const char*>>{{"--bogus", "--help"},
                                                          {"--debug=1", "--help"},
                                                          {"--help", "--dev=true"},
                                                          {"positional", "-h"},
                                                          {"--local=false", "--version"},
                                                          {"--autostart=x", "-V", "--bogus"}}) {
    auto result = parse(words);
    ASSERT_FALSE(result.has_value()) << words[0];
    EXPECT_EQ(result.error().code, 0) << words[0] << " " << words[1];
  }
}

TEST(CommandLine, UsageErrorsEndWithTwo) {
  for (auto words : std::vector<std::vector<const char*>>{
           {"--unknown"}, {"-x"}, {"positional"}, {"--debug=true"}, {"--dev=1"},
           {"-d", "--local="}, {"--bogus", "--autostart=false"}}) {
    auto result = parse(words);
    ASSERT_FALSE(result.has_value()) << words[0];
    EXPECT_EQ(result.error().code, 2) << words[0];
  }
  EXPECT_TRUE(parse({"--dev=1"}).error().text.starts_with("error: --dev takes no value"));
  // Once "--" is given, a later word is positional, so the error is not the one about a value.
  EXPECT_TRUE(parse({"--", "--dev=1"}).error().text.find("takes no value") == std::string::npos)
      << "after -- a word is a positional argument";
}

}  // namespace
}  // namespace brevalink
