// A token that is not a real one, as the shipped settings file's empty one: the update
// check never goes out. A process of its own, since the settings are read once.
#include <gtest/gtest.h>

#include "assets/server-api.hpp"
#include "lib/process-flags.hpp"
#include "support/https_test_server.hpp"
#include "support/store_fixture.hpp"

namespace brevalink {
namespace {

TEST(ServerAccessToken, ABadTokenFailsTheRequestBeforeAnyConnection) {
  const std::string bad_token = "short-secret-value";
  testing::ScopedEnv token("BREVALINK_SERVER_ACCESS_TOKEN", bad_token);
  testing::SilentPort silent;
  debug_output = true;
  ::testing::internal::CaptureStdout();
  auto result = api_request(silent.url("https", "/version"), std::nullopt, false);
  const std::string out = ::testing::internal::GetCapturedStdout();
  debug_output = false;

  ASSERT_FALSE(result.has_value());
  ASSERT_NE(result.error().local(), nullptr);
  EXPECT_TRUE(result.error().local()->text.starts_with("Api request error: ")) << result.error().local()->text;
  EXPECT_EQ(silent.connections(), 0);
  EXPECT_EQ(out, "server_access_token is not set to 64 printable ASCII characters\n");
  EXPECT_EQ(out.find(bad_token), std::string::npos);
}

}  // namespace
}  // namespace brevalink
