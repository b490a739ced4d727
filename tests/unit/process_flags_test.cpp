/*
 * Debug lines reach standard output only while debug_output is set, and engine lines also need
 * debug_mode. Args prints its four flags in order, and the activation flags start cleared.
 */
#include "lib/process-flags.hpp"

#include <gtest/gtest.h>

namespace brevalink {
namespace {

class DebugLines : public ::testing::Test {
 protected:
  // The flags are globals, so each test clears them to leave later tests unaffected.
  void TearDown() override {
    debug_output = false;
    debug_mode = false;
  }
};

TEST_F(DebugLines, WrittenOnlyWhileDebugOutputIsSet) {
  testing::internal::CaptureStdout();
  debug_print("hidden");
  debug_printf("args: {}", Args{});
  engine_debug_printf("text: {}", "x");
  debug_output = true;
  debug_print("Started");
  // Engine lines need debug_mode as well as debug_output, so this one is dropped.
  engine_debug_printf("text: {}", "not without debug_mode");
  debug_mode = true;
  engine_debug_printf("text: {}", "a");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Started\ntext: a\n");
}

TEST(ArgsText, ListsTheFourFlagsInOrder) {
  EXPECT_EQ(fmt::format("{}", Args{.debug = true, .dev = true}),
            "Args { debug: true, local: false, autostart: false, dev: true }");
  static_assert(sizeof(Args) == 4);
}

TEST(ActivationFlags, StartCleared) {
  EXPECT_FALSE(active_flag.load());
  EXPECT_FALSE(app_allowed.load());
}

}  // namespace
}  // namespace brevalink
