#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "assets/tray-bar.hpp"
#include "platform/fake/tray.hpp"
#include "support/desktop_session.hpp"

namespace brevalink {
namespace {

using platform::TrayEntryKind;
using testing::wait_until;

// What listeners and handlers saw, in order.
class Log {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has(std::size_t n) { return lines().size() >= n; }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TrayMenuItem item(std::optional<std::string> label, TrayItemKind kind = TrayItemKind::Item) {
  TrayMenuItem i;
  i.label = std::move(label);
  i.kind = kind;
  return i;
}

TrayMenuItem with_id(TrayMenuItem i, TrayItemId id) {
  i.id = std::move(id);
  return i;
}

TrayMenuItem logging(TrayMenuItem i, std::shared_ptr<Log> log, std::string name) {
  i.callback = make_tray_callback([log, name](TrayEvent e) { log->add(name + " " + describe(e)); });
  return i;
}

TEST(BuildTrayMenu, NumbersEntriesAndFillsTheHandlerMap) {
  auto log = std::make_shared<Log>();
  TrayMenuItem submenu = item("More", TrayItemKind::Submenu);
  submenu.children = {logging(item("Inner"), log, "inner")};
  TrayMenuItem active =
      with_id(item("Active", TrayItemKind::Checkable), std::string("active_item"));
  active.checked = true;
  TrayMenuItem off = item("Off", TrayItemKind::Checkable);
  off.disabled = true;
  std::vector<TrayMenuItem> items = {
      logging(item("First"), log, "first"),                                 // 1
      logging(item("ignored", TrayItemKind::Separator), log, "separator"),  // 2, no handler
      logging(item(std::nullopt), log, "unlabelled"),                       // 3, left out
      logging(active, log, "active"),                                       // "active_item"
      logging(with_id(item("Fixed"), 42u), log, "fixed"),                   // 42
      off,                                                                  // 4
      submenu,                                                              // 5, Inner 6
      logging(with_id(item("Again"), 42u), log, "again"),                   // 42 replaces "fixed"
  };
  std::uint32_t counter = 0;
  TrayHandlerMap map;
  auto menu = build_tray_menu(items, counter, map);

  EXPECT_EQ(counter, 6u);
  struct Expected {
    TrayEntryKind kind;
    std::string label;
    TrayEvent event;
    bool checked, disabled;
  } expected[] = {
      {TrayEntryKind::Plain, "First", TrayEvent::ItemNumber{1}, false, false},
      {TrayEntryKind::Separator, "", TrayEvent::ItemNumber{2}, false, false},
      {TrayEntryKind::Checkable, "Active", TrayEvent::ItemKey{"active_item"}, true, false},
      {TrayEntryKind::Plain, "Fixed", TrayEvent::ItemNumber{42}, false, false},
      {TrayEntryKind::Checkable, "Off", TrayEvent::ItemNumber{4}, false, true},
      {TrayEntryKind::Submenu, "More", TrayEvent::ItemNumber{5}, false, false},
      {TrayEntryKind::Plain, "Again", TrayEvent::ItemNumber{42}, false, false},
  };
  ASSERT_EQ(menu.size(), std::size(expected));
  for (std::size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(expected[i].label);
    EXPECT_EQ(menu[i].kind, expected[i].kind);
    EXPECT_EQ(menu[i].label, expected[i].label);
    EXPECT_EQ(menu[i].event, expected[i].event);
    EXPECT_EQ(menu[i].checked, expected[i].checked);
    EXPECT_EQ(menu[i].disabled, expected[i].disabled);
  }
  ASSERT_EQ(menu[5].children.size(), 1u);
  EXPECT_EQ(menu[5].children[0].event, TrayEvent{TrayEvent::ItemNumber{6}});

  // Handlers: First, Active, the later 42 and Inner; never the separator or the left-out one.
  EXPECT_EQ(map.handlers.size(), 4u);
  EXPECT_FALSE(map.handlers.contains(TrayEvent::ItemNumber{2}));
  EXPECT_FALSE(map.handlers.contains(TrayEvent::ItemNumber{3}));
  for (auto& [key, callback] : map.handlers) callback->call(key);
  auto lines = log->lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"active ItemKey(\"active_item\")", "again ItemNumber(42)",
                                      "first ItemNumber(1)", "inner ItemNumber(6)"}));

  // A number given by the caller's counter continues from there.
  std::uint32_t later = 10;
  EXPECT_EQ(build_tray_menu({item("x")}, later, map)[0].event,
            TrayEvent{TrayEvent::ItemNumber{11}});
}

TEST(BuildTrayMenu, EntryPictures) {
  TrayMenuItem good = item("good");
  good.icon = std::vector<std::uint8_t>(active_icon.begin(), active_icon.end());
  TrayMenuItem bad = item("bad");
  bad.icon = std::vector<std::uint8_t>{0, 0, 1, 0, 1};
  std::uint32_t counter = 0;
  TrayHandlerMap map;
  auto menu = build_tray_menu({good, bad, item("none")}, counter, map);
  ASSERT_TRUE(menu[0].picture);
  EXPECT_EQ(menu[0].picture->width, 29);
  EXPECT_FALSE(menu[1].picture);
  EXPECT_FALSE(menu[2].picture);
}

TEST(TrayEvents, ComparedAndHashedByVariantAndValue) {
  const TrayEvent events[] = {TrayEvent::ItemNumber{1}, TrayEvent::ItemNumber{2},
                              TrayEvent::ItemKey{"1"},  TrayEvent::ItemKey{""},
                              TrayEvent::Click{},       TrayEvent::DoubleClick{}};
  std::unordered_map<TrayEvent, int> seen;
  for (const auto& e : events) ++seen[e];
  EXPECT_EQ(seen.size(), std::size(events));
  EXPECT_EQ(TrayEvent{TrayEvent::ItemKey{"a"}}, TrayEvent{TrayEvent::ItemKey{"a"}});
  EXPECT_FALSE(TrayEvent{TrayEvent::Click{}}.is_item());
  EXPECT_TRUE(TrayEvent{TrayEvent::ItemKey{"a"}}.is_item());
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ =
        static_cast<platform::fake::FakeTrayFacility*>(&platform::tray_facility_provider().install(
            std::make_unique<platform::fake::FakeTrayFacility>()));
  }
  void TearDown() override { fake_->stop(); }

  std::shared_ptr<TrayDefinition> definition() {
    auto d = std::make_shared<TrayDefinition>();
    d->name = "BrevaLink";
    d->icon.assign(active_icon.begin(), active_icon.end());
    d->items = {with_id(item("Active", TrayItemKind::Checkable), std::string("active_item")),
                logging(item("Settings"), log_, "settings"), item("", TrayItemKind::Separator),
                item("About"), logging(item("Close"), log_, "close")};
    d->items[0].checked = true;
    d->items[0].callback = make_tray_callback(
        [log = log_](TrayEvent e) { log->add("active handler " + describe(e)); });
    return d;
  }

  // A listener writing to this test's log.
  void listen() {
    add_tray_listener([log = log_](TrayEvent e) { log->add("listener " + describe(e)); });
  }

  platform::fake::FakeTrayFacility* fake_ = nullptr;
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

TEST_F(TrayTest, StartShowsTheDefinitionAndTheHandleChangesIt) {
  auto handle = start_tray(definition());
  ASSERT_TRUE(handle) << handle.error();
  auto icon = fake_->icon();
  ASSERT_TRUE(icon);
  auto spec = icon->spec();
  EXPECT_EQ(spec.tooltip, "BrevaLink");
  EXPECT_EQ(spec.picture.width, 29);
  EXPECT_EQ(spec.left_click, TrayEvent{TrayEvent::Click{}});
  EXPECT_EQ(spec.double_click, TrayEvent{TrayEvent::DoubleClick{}});
  EXPECT_FALSE(spec.right_click);
  ASSERT_EQ(spec.menu.size(), 5u);
  EXPECT_EQ(spec.menu[4].event, TrayEvent{TrayEvent::ItemNumber{4}});  // the separator counted
  // The tray thread goes on serving the icon.
  EXPECT_TRUE(wait_until([&] { return fake_->loops_running() == 1; }));

  TrayIcon& tray = (*handle)->icon;
  const TrayEvent active = TrayEvent::ItemKey{"active_item"};
  EXPECT_EQ(tray.get_item_checked(active), true);
  EXPECT_TRUE(tray.set_item_checked(active, false));
  EXPECT_EQ(tray.get_item_checked(active), false);
  EXPECT_FALSE(icon->menu()[0].checked);
  EXPECT_FALSE(tray.set_item_checked(TrayEvent::ItemNumber{1}, true));  // not checkable
  EXPECT_EQ(tray.get_item_checked(TrayEvent::ItemNumber{1}), std::nullopt);
  EXPECT_EQ(tray.get_item_checked(TrayEvent::ItemKey{"missing"}), std::nullopt);

  // Equal bytes and equal text replace nothing.
  EXPECT_TRUE(tray.set_tray_icon(active_icon));
  tray.set_tray_tooltip("BrevaLink");
  EXPECT_EQ(icon->pictures_set(), 0);
  EXPECT_EQ(icon->tooltips_set(), 0);
  EXPECT_TRUE(tray.set_tray_icon(inactive_icon));
  tray.set_tray_tooltip("BrevaLink (INACTIVE)");
  EXPECT_EQ(icon->picture().width, 32);
  EXPECT_EQ(icon->tooltip(), "BrevaLink (INACTIVE)");
  EXPECT_TRUE(tray.set_tray_icon(inactive_icon));
  EXPECT_EQ(icon->pictures_set(), 1);
  // Bytes that do not decode leave the shown icon, and the next real change still happens.
  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_FALSE(tray.set_tray_icon(junk));
  EXPECT_EQ(icon->picture().width, 32);
  EXPECT_TRUE(tray.set_tray_icon(active_icon));
  EXPECT_EQ(icon->picture().width, 29);

  // The process-wide slot: empty until stored, then the same icon.
  TrayHandleSlot slot;
  EXPECT_FALSE(slot.with_icon([](TrayIcon&) {}));
  slot.store(*handle);
  bool checked = true;
  EXPECT_TRUE(slot.with_icon([&](TrayIcon& i) { checked = *i.get_item_checked(active); }));
  EXPECT_FALSE(checked);
}

TEST_F(TrayTest, StartFailsWhenTheIconCannotBeMade) {
  auto broken = definition();
  broken->icon = {0, 0, 1, 0, 1, 0};
  ::testing::internal::CaptureStderr();
  auto result = start_tray(broken);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Icon loading error"), std::string::npos);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "tray initialization error: receiving on a closed channel");
  EXPECT_FALSE(fake_->icon());

  fake_->fail_next_create("no tray host");
  ::testing::internal::CaptureStderr();
  result = start_tray(definition());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("tray icon build failed"),
            std::string::npos);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "tray initialization error: receiving on a closed channel");
}

TEST_F(TrayTest, ListenersThenTheEntryHandlerInOrder) {
  auto handle = start_tray(definition());
  ASSERT_TRUE(handle) << handle.error();
  auto icon = fake_->icon();
  listen();
  add_tray_listener([log = log_](TrayEvent e) { log->add("second " + describe(e)); });

  icon->double_click();
  icon->right_click();  // opens the menu, sends nothing
  ASSERT_TRUE(icon->choose("Active"));
  ASSERT_TRUE(icon->choose("About"));  // no handler: listeners only
  ASSERT_TRUE(icon->choose("Settings"));
  const std::vector<std::string> expected = {
      "listener Click",
      "second Click",
      "listener DoubleClick",
      "second DoubleClick",
      "listener Click",
      "second Click",
      "listener ItemKey(\"active_item\")",
      "second ItemKey(\"active_item\")",
      "active handler ItemKey(\"active_item\")",
      "listener ItemNumber(3)",
      "second ItemNumber(3)",
      "listener ItemNumber(1)",
      "second ItemNumber(1)",
      "settings ItemNumber(1)",
  };
  ASSERT_TRUE(wait_until([&] { return log_->has(expected.size()); }));
  EXPECT_EQ(log_->lines(), expected);
  EXPECT_EQ(icon->menus_opened(), 1);
}

TEST_F(TrayTest, HandlerRunsUnderAllThreeLocksAndListenersWait) {
  auto definition = this->definition();
  auto listeners = init_tray_listeners();
  std::shared_ptr<TrayHandlerMap> seen_map;
  std::atomic<bool> added{false};
  std::atomic<bool> added_during_handler{true};
  struct Held {
    bool listeners = false, own = false;
  };
  auto held = std::make_shared<Held>();
  auto callback = std::make_shared<LockedTrayCallback>();
  callback->call = [&, held, raw = callback.get()](TrayEvent) {
    // Probed from another thread: the dispatcher itself owns them.
    std::thread([&] {
      held->listeners = !listeners->mutex.try_lock();
      if (!held->listeners) listeners->mutex.unlock();
      held->own = !raw->mutex.try_lock();
      if (!held->own) raw->mutex.unlock();
    }).join();
    // A listener added now must wait until this event is done.
    std::thread([&] {
      add_tray_listener([](TrayEvent) {});
      added = true;
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    added_during_handler = added.load();
    log_->add("handler done");
  };
  definition->items[3].callback = callback;  // "About"
  auto handle = start_tray(definition);
  ASSERT_TRUE(handle) << handle.error();
  ASSERT_TRUE(fake_->icon()->choose("About"));
  ASSERT_TRUE(wait_until([&] { return log_->has(1) && added; }));
  EXPECT_TRUE(held->listeners);
  EXPECT_TRUE(held->own);
  EXPECT_FALSE(added_during_handler);
}

}  // namespace
}  // namespace brevalink
