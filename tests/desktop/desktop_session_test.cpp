#include "support/desktop_session.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace brevalink::testing {
namespace {

TEST(DesktopSession, TypedKeysReachTheTargetWindow) {
  DesktopSession session;
  auto out = std::filesystem::temp_directory_path() / ("target-" + std::to_string(getpid()));
  session.start_text_target(out);
  session.xdotool({"type", "--delay", "5", "hello"});
  session.xdotool({"key", "Return"});
  EXPECT_TRUE(wait_until([&] {
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str() == "hello\n";
  }));
  session.screenshot("desktop_session");
  std::filesystem::remove(out);
}

}  // namespace
}  // namespace brevalink::testing
