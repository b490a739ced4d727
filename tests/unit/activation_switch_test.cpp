/*
 * Tests how the program is switched on and off, both directly and through shortcut signals and the
 * tray, against fake platform services installed in place of the real ones. The fixture installs
 * the input hook, the input synthesis and the foreground fakes once for the whole suite, with
 * "gedit" (pid 40) and "firefox" (pid 41) known and gedit in front. It installs a fresh toast fake
 * before each test, so each test counts only its own toasts. Teardown stops the window sensor and
 * clears the two shared flags, so every test starts switched off and not allowed.
 */
#include "main/activation-switch.hpp"

#include "lib/process-flags.hpp"

#include <gtest/gtest.h>

#include <future>

#include "assets/store/settings-cache.hpp"
#include "assets/tray-bar.hpp"
#include "assets/typing-path.hpp"
#include "assets/typing-worker.hpp"
#include "assets/window-sensor.hpp"
#include "main/tray-items.hpp"
#include "platform/fake/fake-input.hpp"
#include "platform/fake/foreground-fake.hpp"
#include "platform/fake/toast.hpp"
#include "platform/fake/tray.hpp"
#include "support/desktop_session.hpp"
#include "support/store_fixture.hpp"

namespace brevalink {
namespace {

using platform::fake::FakeToasts;

// The fakes behind the hook, the foreground query, the toasts and the tray, with "gedit"
// (an application enabled by default) in front.
class ActivationSwitch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Installed once per suite; install hands back a reference to the base type, so the cast keeps
    // the fake's own interface for the tests.
    input_ = static_cast<platform::fake::FakeInputHook*>(&platform::input_hook_facility().install(
        std::make_unique<platform::fake::FakeInputHook>()));
    platform::input_synthesis().install(std::make_unique<platform::fake::FakeInputSynthesis>());
    auto foreground = std::make_unique<platform::FakeForeground>();
    foreground->add_process(40, "gedit");
    foreground->add_process(41, "firefox");
    foreground->set_foreground(40);
    foreground_ = foreground.get();
    platform::foreground().install(std::move(foreground));
  }

  // A new toast fake replaces the previous one, so the toasts shown by one test never reach the
  // count of the next.
  void SetUp() override {
    toasts_ = static_cast<FakeToasts*>(
        &platform::toasts_provider().install(std::make_unique<FakeToasts>()));
    // The cache of enabled applications must load, or the allowed checks in the tests below mean
    // nothing.
    ASSERT_TRUE(load_active_apps_cache().has_value());
    // A test may have brought firefox to the front, so gedit is put back in front.
    foreground_->set_foreground(40);
  }

  void TearDown() override {
    stop_window_sensor();
    // A sensor still running when the process ends would read statics being destroyed.
    EXPECT_TRUE(testing::wait_until([] { return !sensor_running(); }));
    // Both flags are shared statics, so they are reset here rather than left to the next test.
    active_flag = false;
    app_allowed = false;
  }

  // Types one key through the typing worker and waits until it is handled.
  static void type_key(char c) {
    submit_key_event(KeyEvent{std::string(1, c), platform::Key{0x41}});
    std::promise<void> done;
    // A marker task queued behind the key; waiting on it only shows the key was handled if the
    // worker runs submissions in order.
    typing_worker().submit([&] { done.set_value(); });
    done.get_future().wait();
  }

  // The program's tray on the fake facility, stored in tray_handle as start-up does.
  static std::pair<platform::fake::FakeTrayFacility*, TrayHandle> start_fake_tray() {
    auto tray = std::make_unique<platform::fake::FakeTrayFacility>();
    auto* facility = tray.get();
    platform::tray_facility_provider().install(std::move(tray));
    auto handle = start_tray(tray_definition());
    // A failed start leaves tray_handle untouched and gives a null handle, which the callers
    // assert on.
    if (!handle) return {facility, nullptr};
    tray_handle.store(*handle);
    return {facility, *handle};
  }

  testing::TempAppFolder app_folder_;
  FakeToasts* toasts_ = nullptr;
  static inline platform::fake::FakeInputHook* input_ = nullptr;
  static inline platform::FakeForeground* foreground_ = nullptr;
};

TEST_F(ActivationSwitch, SwitchingOnAndOffSetsFlagsSensorHookAndToast) {
  // The second argument decides whether a toast is shown; the call with false at the end adds
  // none, so the count stays at 2.
  set_active(true, true);
  EXPECT_TRUE(active_flag);
  EXPECT_TRUE(app_allowed);
  EXPECT_TRUE(sensor_keep_running());
  EXPECT_TRUE(hook_instance().state()->state.enabled);
  ASSERT_EQ(toasts_->shown().size(), 1u);
  auto on = toasts_->shown()[0];
  EXPECT_EQ(on.summary, "BrevaLink: Activated");
  EXPECT_EQ(on.body, "BrevaLink has started successfully.");
  EXPECT_EQ(on.app_name, "BrevaLink");
  EXPECT_EQ(on.timeout_ms, 6000);
  EXPECT_EQ(on.icon_path, logo_path());

  set_active(false, true);
  EXPECT_FALSE(active_flag);
  EXPECT_FALSE(sensor_keep_running());
  EXPECT_FALSE(hook_instance().state()->state.enabled);
  ASSERT_EQ(toasts_->shown().size(), 2u);
  EXPECT_EQ(toasts_->shown()[1].summary, "BrevaLink: Inactive");
  EXPECT_EQ(toasts_->shown()[1].body, "BrevaLink Got disabled");

  set_active(true, false);
  EXPECT_EQ(toasts_->shown().size(), 2u);
}

TEST_F(ActivationSwitch, SwitchingOnInADisabledApplicationLeavesItNotAllowed) {
  // Firefox is not among the applications enabled by default, so switching on sets active_flag but
  // leaves app_allowed false.
  foreground_->set_foreground(41);
  set_active(true, false);
  EXPECT_TRUE(active_flag);
  EXPECT_FALSE(app_allowed);
}

TEST_F(ActivationSwitch, SwitchingOnEmptiesTheTypedRecord) {
  set_active(true, false);
  type_key('a');
  ASSERT_EQ(typed_buffer(), "a");
  // Switching on while already on still empties the record that holds the "a".
  set_active(true, false);
  EXPECT_EQ(typed_buffer(), "");
}

TEST_F(ActivationSwitch, F3TogglesWithoutToastAndOtherCodesResetOnlyWhileActing) {
  set_active(true, false);
  handle_hook_signal(ShortcutCode::F3);
  EXPECT_FALSE(active_flag);
  EXPECT_FALSE(hook_instance().state()->state.enabled);
  handle_hook_signal(ShortcutCode::F3);
  EXPECT_TRUE(active_flag);
  EXPECT_TRUE(toasts_->shown().empty());

  type_key('x');
  // With active_flag cleared by hand, CtrlC leaves the buffer as it was; once set again, every
  // code in the list empties it.
  active_flag = false;
  handle_hook_signal(ShortcutCode::CtrlC);
  EXPECT_EQ(typed_buffer(), "x");
  active_flag = true;
  for (auto code : {ShortcutCode::CtrlV, ShortcutCode::CtrlC, ShortcutCode::CtrlY,
                    ShortcutCode::CtrlZ, ShortcutCode::Enter}) {
    type_key('x');
    handle_hook_signal(code);
    EXPECT_EQ(typed_buffer(), "") << static_cast<int>(code);
  }
}

TEST_F(ActivationSwitch, TrayFollowsTheStateOnceItExists) {
  set_active(false, false);  // before the tray: nothing to update, nothing fails
  auto [facility, handle] = start_fake_tray();
  ASSERT_TRUE(handle);

  set_active(true, false);
  auto icon = facility->icon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->tooltip(), "BrevaLink");
  EXPECT_EQ(handle->icon.get_item_checked(TrayEvent::ItemKey{"active_item"}), true);
  // Counts how many pictures have been set so far; switching on a second time must not set another
  // one.
  int pictures = icon->pictures_set();
  set_active(true, false);
  EXPECT_EQ(icon->pictures_set(), pictures);  // same bytes: the picture is left alone

  set_active(false, false);
  EXPECT_EQ(icon->tooltip(), "BrevaLink (INACTIVE)");
  EXPECT_EQ(handle->icon.get_item_checked(TrayEvent::ItemKey{"active_item"}), false);
  EXPECT_EQ(icon->pictures_set(), pictures + 1);
}

TEST_F(ActivationSwitch, TrayMenuDeliversItsEventsAndTheIconDoubleClickTogglesOnce) {
  auto [facility, handle] = start_fake_tray();
  ASSERT_TRUE(handle);
  // Without this listener the menu choices and the double click below would not reach the switch.
  add_tray_listener(on_tray_icon_event);
  auto icon = facility->icon();

  std::vector<std::pair<std::string, TrayEvent>> entries;
  for (const auto& entry : icon->menu()) {
    if (entry.kind != platform::TrayEntryKind::Separator) entries.emplace_back(entry.label, entry.event);
    // The definition is made while expansion is still off.
    if (entry.label == "Active") {
      EXPECT_FALSE(entry.checked);
    }
  }
  // The separators are left out of the list, so the item numbers are compared as the definition
  // gives them, not as counts of positions.
  const std::vector<std::pair<std::string, TrayEvent>> expected = {
      {"Active", TrayEvent::ItemKey{"active_item"}},
      {"Settings", TrayEvent::ItemNumber{2}},
      {"Manage", TrayEvent::ItemNumber{3}},
      {"About", TrayEvent::ItemNumber{4}},
      {"Close", TrayEvent::ItemNumber{6}},
  };
  EXPECT_EQ(entries, expected);

  set_active(true, false);
  icon->double_click();
  // The effect is checked by polling for the toast rather than straight after the click.
  ASSERT_TRUE(testing::wait_until([&] { return toasts_->shown().size() == 1; }));
  EXPECT_FALSE(active_flag);
  EXPECT_EQ(toasts_->shown()[0].summary, "BrevaLink: Inactive");

  ASSERT_TRUE(icon->choose("Active"));
  ASSERT_TRUE(testing::wait_until([&] { return toasts_->shown().size() == 2; }));
  EXPECT_TRUE(active_flag);
  EXPECT_EQ(toasts_->shown()[1].summary, "BrevaLink: Activated");

  // Without a UI loop the close question cannot be asked, so the program goes on.
  ASSERT_TRUE(icon->choose("Close"));
  // Close and Manage add no toast; only the third, from Active, is awaited, and it shows the
  // program is still switching after Close.
  ASSERT_TRUE(icon->choose("Manage"));
  ASSERT_TRUE(icon->choose("Active"));
  ASSERT_TRUE(testing::wait_until([&] { return toasts_->shown().size() == 3; }));
  EXPECT_FALSE(active_flag);
}

}  // namespace
}  // namespace brevalink
