#include "assets/config-panel/software_about.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/fake/update-platform.hpp"
#include "support/desktop_session.hpp"

namespace brevalink {
namespace {

TEST(VersionCheckAddress, IsTheBaseAddressWithPortAndPathOrNothing) {
  constexpr const char* path = ":9111/apis/version-checker/last_version.js";
  for (std::string base : {"https://update.test", "https://127.0.0.1", "https://Update-2.example.test", "https://[::1]"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(version_check_address(base), base + path);
  }
  // Each of these would send the form, and the token in it, to another host or path.
  const std::string refused[] = {
      "https://update.test/",
      "https://evil.test/x#",
      "https://evil.test#.update.test",
      "https://evil.test?.update.test",
      "https://update.test@evil.test",
      "https://update.test:443",
      "https://update.test/apis",
      std::string("https://evil.test\0.update.test", 30),
      "https://update.test ",
      "https://up date.test",
      "https://evil.test\\update.test",
      "http://update.test",
      "update.test",
      "https://",
      "https://[::1",
      "",
  };
  for (const auto& base : refused) {
    SCOPED_TRACE(base);
    EXPECT_EQ(version_check_address(base), std::nullopt);
  }
}

// The button handler's context over widgets of a window that is never shown.
class UpdateButton : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An address that cannot be parsed: a started check fails without touching the network.
    setenv("BREVALINK_SERVER_BASE_ADDRESS", "https://no such host", 1);
    Fl::lock();
    Fl::unlock();
  }
  void SetUp() override {
    // Never deleted: a finished job may still be redrawing it when the test ends.
    static auto* kept = new std::vector<Fl_Window*>;
    window_ = kept->emplace_back(new Fl_Window(400, 350));
    status_ = new Fl_Box(50, 270, 300, 20);
    button_ = new Fl_Button(130, 290, 140, 30);
    button_->copy_label("Check Updates");
    window_->end();
    auto state = std::make_shared<UpdateStateCell>();
    auto info = std::make_shared<UpdateInfoCell>();
    context_ = {state, info, status_, button_, AboutControls{info, state, button_, status_}};
  }
  void click() {
    Fl::lock();
    on_check_updates_clicked(button_, &context_);
    Fl::unlock();
  }
  std::string status() {
    Fl::lock();
    std::string text = status_->label() ? status_->label() : "";
    Fl::unlock();
    return text;
  }
  bool active() {
    Fl::lock();
    const bool on = button_->active();
    Fl::unlock();
    return on;
  }

  Fl_Window* window_ = nullptr;
  Fl_Box* status_ = nullptr;
  Fl_Button* button_ = nullptr;
  CheckUpdatesContext context_;
};

TEST_F(UpdateButton, DoesNothingWhileAJobRunsOrWithoutStoredUpdate) {
  for (UpdateState state : {UpdateState::Checking, UpdateState::Downloading, UpdateState::UpdateAvailable}) {
    context_.update_state->write(state);
    click();
    EXPECT_EQ(context_.update_state->read(), state);
    EXPECT_TRUE(active());
    EXPECT_EQ(status(), "");
  }
}

TEST_F(UpdateButton, IdleStartsACheckThatEndsIdleAgain) {
  click();
  EXPECT_NE(context_.update_state->read(), UpdateState::Idle);
  ASSERT_TRUE(testing::wait_until([&] { return status() == "Please try again!"; }));
  ASSERT_TRUE(testing::wait_until([&] { return context_.update_state->read() == UpdateState::Idle; }));
  EXPECT_TRUE(active());
}

TEST_F(UpdateButton, UpdateAvailableStartsTheDownloadAndKeepsTheStoredUpdate) {
  platform::temp_folder_provider().install(std::make_unique<platform::fake::FakeTempFolder>(""));
  context_.controls.show_update_result(UpdateInfo{"V3.0.0.0", "https://127.0.0.1:9/setup.exe", "p", "m"});
  ASSERT_EQ(context_.update_state->read(), UpdateState::UpdateAvailable);
  click();
  // Without a private folder the job ends at once with a retry.
  ASSERT_TRUE(testing::wait_until([&] { return status() == "Please try again!"; }));
  ASSERT_TRUE(testing::wait_until([&] { return context_.update_state->read() == UpdateState::Idle; }));
  EXPECT_TRUE(active());
  EXPECT_STREQ(button_->label(), "Check Updates");
  std::lock_guard lock(context_.update_info->mutex);
  ASSERT_TRUE(context_.update_info->info.has_value());
  EXPECT_EQ(context_.update_info->info->version_name, "V3.0.0.0");
}

}  // namespace
}  // namespace brevalink
