/*
 * Checks that the X11 web opener passes an address to xdg-open as exactly one unaltered argument,
 * and that it refuses addresses xdg-open would take as options. The fixture puts a recording
 * script first on PATH, so the opener's xdg-open lookup reaches it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/web-opener.hpp"
#include "support/desktop_session.hpp"
#include "support/store_fixture.hpp"
#include "support/files.hpp"

namespace brevalink::testing {
namespace {

// A stand-in xdg-open first on PATH writes each argument it got on a line of its own.
class WebOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    script = folder.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                          << (folder.path() / "args.txt").string() << "\n";
    // Without the execute bit, the PATH lookup would skip the script.
    chmod(script.c_str(), 0755);
  }
  std::filesystem::path args() const { return folder.path() / "args.txt"; }

  TempFolder folder;
  std::filesystem::path script;
  // Declared after folder, so folder already exists when this initializer reads its path; PATH is
  // changed for the fixture's whole lifetime.
  ScopedEnv path{"PATH", folder.path().string() + ":" + std::getenv("PATH")};
};

TEST_F(WebOpener, AddressIsTheOneArgumentAndNoShellReadsIt) {
  const std::string address = "https://example.test/help?a=1&b=2;touch $HOME/x `id` 'q'";
  auto opened = platform::make_x11_web_opener()->open(address, "BREVALINK_");
  ASSERT_TRUE(opened) << opened.error();
  // The opener may return before the script has run, so the test waits for the line's closing
  // newline.
  ASSERT_TRUE(wait_until([&] { return read_file(args()).ends_with("\n"); }));
  // A shell reading the address would split it at ';', '&' or spaces, expand $HOME or run the
  // backticks, giving several lines or altered text.
  EXPECT_EQ(read_file(args()), address + "\n");
}

TEST_F(WebOpener, RefusesWhatXdgOpenWouldReadAsAnOption) {
  for (const char* address : {"", "--help"}) {
    auto opened = platform::make_x11_web_opener()->open(address, "BREVALINK_");
    EXPECT_FALSE(opened) << address;
  }
  // No file at all shows the script never ran for either address.
  EXPECT_FALSE(std::filesystem::exists(args()));
}

}  // namespace
}  // namespace brevalink::testing
