/*
 * Checks the channel primitives and the bridge that runs functions on the UI thread.
 * call_on_ui_thread sends a UiRequest (argument, function and reply sender) over
 * ui_request_channel. The UI loop runs the function and passes back the receiver it returns, and
 * the requester yields that receiver's first value or nothing. Before the loop starts, every call
 * answers nothing at once. Under run_with_ui_loop the tests check each kind of answer, ordering,
 * and that only one function runs at a time. Globals such as held_sender, served and ui_thread_id
 * carry state between the functions and the tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assets/ui/loading-window.hpp"
#include "assets/ui/message-dialog.hpp"
#include "assets/ui/ui-channel.hpp"
#include "assets/ui/ui-thread.hpp"
#include "support/ui_test_helpers.hpp"

namespace brevalink {
namespace {

using testing::run_with_ui_loop;

UiValue text(std::string value) { return UiValue{UiValue::Text{std::move(value)}}; }

// Placeholders keep failed expectations readable and tell an absent value from one that is not
// text.
std::string text_of(const std::optional<UiValue>& value) {
  if (!value) return "<no value>";
  const auto* t = value->get_if<UiValue::Text>();
  return t ? t->text : "<not text>";
}

TEST(UiChannel, QueuedValuesComeBeforeTheDisconnection) {
  auto [sender, receiver] = make_channel<int>();
  // A copied sender is a second sender; the channel disconnects only when both are gone.
  auto second = sender;
  ASSERT_TRUE(sender.send(1).has_value());
  ASSERT_TRUE(second.send(2).has_value());
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.recv(), 1);
  { auto gone = std::move(second); }
  EXPECT_EQ(receiver.recv(), 2);
  // With every sender gone and the queue empty, recv returns nothing instead of blocking, and so
  // does try_recv.
  EXPECT_EQ(receiver.recv(), std::nullopt);
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
}

TEST(UiChannel, SendToAGoneReceiverGivesTheValueBack) {
  auto [sender, receiver] = make_channel<std::string>();
  { auto gone = std::move(receiver); }
  // The failed send hands the string back in error(), so the caller keeps it.
  auto result = sender.send("kept");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "kept");
}

TEST(UiChannel, ReceiveWaitsForASenderOnAnotherThread) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
  // The sender moves into the thread; when the thread ends it is dropped, which ends the recv loop
  // below.
  std::thread producer([sender = std::move(sender)] {
    for (int i = 0; i < 100; ++i) (void)sender.send(i);
  });
  std::vector<int> got;
  while (auto value = receiver.recv()) got.push_back(*value);
  producer.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

TEST(UiReadyReceiver, YieldsTheValueOnceThenReportsNoSender) {
  // ready_receiver has no live sender, so after its one value recv reports disconnection.
  UiReceiver receiver = ready_receiver(text("v"));
  EXPECT_EQ(text_of(receiver.recv()), "v");
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

std::atomic<int> calls{0};
// Counts runs; the test before the loop expects zero.
std::optional<UiReceiver> count_call(std::optional<UiValue>) {
  ++calls;
  return std::nullopt;
}

// Runs in a process whose UI loop never started.
TEST(UiBridgeBeforeTheLoop, AnswersNoValueAtOnceAndSendsNothing) {
  // Precondition: this process must not have started the UI loop.
  ASSERT_FALSE(ui_channel_ready.load());
  EXPECT_EQ(call_on_ui_thread(count_call, text("dropped")), std::nullopt);
  EXPECT_FALSE(ui_request_channel().try_recv().has_value());
  EXPECT_EQ(calls.load(), 0);

  show_message(ResponseKind::Error, "nobody sees this");
  auto confirmed = ask_confirmation("Title", "Question?");
  ASSERT_FALSE(confirmed.has_value());
  // ask_confirmation reports this fixed error when no loop can show the dialog.
  EXPECT_EQ(confirmed.error(), "Confirm dialog failed.");
  close_loading_window(std::nullopt);
}

TEST(UiBridgeBeforeTheLoop, UiFunctionsDropArgumentsOfTheWrongVariant) {
  // None of these touch the toolkit: they answer nothing before building a window.
  const std::optional<UiValue> wrong[] = {std::nullopt, UiValue{UiValue::Flag{true}}, text("x"),
                                          UiValue{UiValue::Widget{nullptr}}};
  for (const auto& argument : wrong) {
    EXPECT_FALSE(hide_window_ui(argument).has_value());
    // Map arguments are skipped; none of the wrong values is a Map.
    if (!argument || !argument->get_if<UiValue::Map>()) {
      EXPECT_FALSE(message_dialog_ui(argument).has_value());
      EXPECT_FALSE(confirm_dialog_ui(argument).has_value());
    }
  }
}

// The UI thread's id, recorded by the functions it runs.
std::optional<UiReceiver> answer_nothing(std::optional<UiValue>) { return std::nullopt; }
// Dereferences the argument, so callers must pass a value.
std::optional<UiReceiver> answer_at_once(std::optional<UiValue> argument) {
  return ready_receiver(std::move(*argument));
}
std::optional<UiReceiver> answer_without_value(std::optional<UiValue>) {
  auto [sender, receiver] = make_channel<UiValue>();
  // The receiver is disconnected and empty, so the requester gets nothing.
  return std::move(receiver);  // the only sender goes away here
}

// A window's callbacks hold the senders and answer later, twice.
std::promise<Sender<UiValue>> held_sender;
std::optional<UiReceiver> answer_later(std::optional<UiValue>) {
  auto [sender, receiver] = make_channel<UiValue>();
  // held_sender can be set only once, so answer_later may run only once per process.
  held_sender.set_value(std::move(sender));
  return std::move(receiver);
}

TEST(UiBridge, EachKindOfAnswerReachesTheRequester) {
  EXPECT_EQ(run_with_ui_loop([] {
              EXPECT_TRUE(ui_loop_started.load());
              EXPECT_EQ(call_on_ui_thread(answer_nothing, text("a")), std::nullopt);
              EXPECT_EQ(text_of(call_on_ui_thread(answer_at_once, text("ready"))), "ready");
              EXPECT_EQ(call_on_ui_thread(answer_without_value, std::nullopt), std::nullopt);

              std::thread callbacks([] {
                Sender<UiValue> sender = held_sender.get_future().get();
                (void)sender.send(text("first"));
                (void)sender.send(text("second"));
              });
              // The requester takes only the first value, even though the callbacks thread sends
              // two.
              EXPECT_EQ(text_of(call_on_ui_thread(answer_later, std::nullopt)), "first");
              callbacks.join();
            }),
            0);
}

std::mutex served_mutex;
std::vector<std::string> served;
std::atomic<int> running_now{0};
std::atomic<int> most_at_once{0};
std::thread::id ui_thread_id;

std::optional<UiReceiver> record_in_order(std::optional<UiValue> argument) {
  const int now = ++running_now;
  // A load-then-store peak; the test relies on the UI loop running one function at a time.
  if (now > most_at_once) most_at_once = now;
  // Widens the window in which overlapping calls would show up in running_now.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  {
    std::lock_guard lock(served_mutex);
    served.push_back(text_of(argument));
    // Any call off the UI thread adds an extra entry, so served.size would exceed 9.
    if (std::this_thread::get_id() != ui_thread_id) served.push_back("<off the UI thread>");
  }
  --running_now;
  return ready_receiver(std::move(*argument));
}

std::optional<UiReceiver> note_ui_thread(std::optional<UiValue>) {
  ui_thread_id = std::this_thread::get_id();
  return std::nullopt;
}

TEST(UiBridge, RequestsAreServedOneAtATimeInSendingOrderOnTheUiThread) {
  EXPECT_EQ(run_with_ui_loop([] {
              (void)call_on_ui_thread(note_ui_thread, std::nullopt);
              // The UI thread must differ from the thread that calls run_with_ui_loop's body.
              ASSERT_NE(ui_thread_id, std::this_thread::get_id());

              // Queued without waiting: served in the order sent.
              std::vector<Receiver<std::optional<UiReceiver>>> replies;
              for (int i = 0; i < 5; ++i) {
                auto [sender, reply] = make_channel<std::optional<UiReceiver>>();
                // Sending raw requests without reading replies queues all five before any is
                // served.
                ASSERT_TRUE(ui_request_channel().send(
                    UiRequest{text(std::to_string(i)), record_in_order, std::move(sender)}));
                replies.push_back(std::move(reply));
              }
              for (auto& reply : replies) {
                auto answer = reply.recv();
                // The reply must be a present optional that itself holds a receiver.
                ASSERT_TRUE(answer && *answer);
              }
              // Several requesters at once: never two functions at the same time.
              std::vector<std::thread> requesters;
              for (int i = 0; i < 4; ++i)
                requesters.emplace_back([i] {
                  EXPECT_EQ(text_of(call_on_ui_thread(record_in_order, text("t" + std::to_string(i)))),
                            "t" + std::to_string(i));
                });
              for (auto& t : requesters) t.join();

              std::lock_guard lock(served_mutex);
              // 5 queued plus 4 threaded requests, with no off-thread markers.
              ASSERT_EQ(served.size(), 9u);
              // Only the first five have a fixed order; the four threads race among themselves.
              EXPECT_EQ(std::vector<std::string>(served.begin(), served.begin() + 5),
                        (std::vector<std::string>{"0", "1", "2", "3", "4"}));
              EXPECT_EQ(most_at_once.load(), 1);
            }),
            0);
}

TEST(UiBridge, ASecondUiThreadMainOnlyStartsItsWorkAndReturns) {
  EXPECT_EQ(run_with_ui_loop([] {
              std::promise<std::thread::id> second_work;
              // A second ui_thread_main is expected to start its work on another thread and
              // return, not start a second loop.
              ui_thread_main([&] { second_work.set_value(std::this_thread::get_id()); });
              const auto id = second_work.get_future().get();
              EXPECT_NE(id, std::this_thread::get_id());
              // The one loop still serves requests.
              EXPECT_EQ(text_of(call_on_ui_thread(answer_at_once, text("still"))), "still");
              close_loading_window(UiValue{UiValue::Flag{true}});  // not a Widget: nothing
            }),
            0);
}

}  // namespace
}  // namespace brevalink
