/*
 * Tests the channel built by make_channel and EventStreamStarter. send fails once the receiver is
 * gone. recv_timeout reports Value, Timeout or Closed, and Closed comes only after every sender is
 * gone and the queued values are drained. Values from another thread keep their send order. A
 * starter runs its function at most once, and dropping it unused releases the function without
 * running it.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "model/broker.hpp"
#include "model/channel.hpp"

namespace quillmar {
namespace {

using std::chrono::milliseconds;

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.receiver_alive());
  { auto dropped = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
  EXPECT_FALSE(tx.receiver_alive());
}

TEST(Channel, RecvTimeoutReportsValueTimeoutAndClosed) {
  auto [tx, rx] = make_channel<int>();
  auto timeout = rx.recv_timeout(milliseconds(1));
  EXPECT_EQ(timeout.status, RecvStatus::Timeout);
  EXPECT_FALSE(timeout.value);

  // Values sent before the last sender left still arrive, in order, before Closed.
  Sender<int> second = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(second.send(2));
  { auto gone = std::move(tx); }
  // tx is gone but second still lives, so the queued 1 arrives as a value.
  EXPECT_EQ(rx.recv_timeout(milliseconds(1)).value, 1);
  { auto gone = std::move(second); }
  auto two = rx.recv_timeout(milliseconds(1));
  EXPECT_EQ(two.status, RecvStatus::Value);
  EXPECT_EQ(two.value, 2);
  // Both senders are gone and the queue is empty, so the channel now reports Closed, and recv
  // returns empty.
  EXPECT_EQ(rx.recv_timeout(milliseconds(1)).status, RecvStatus::Closed);
  EXPECT_FALSE(rx.recv());
}

TEST(Channel, ValuesFromAnotherThreadArriveInSendOrder) {
  auto [tx, rx] = make_channel<int>();
  std::thread producer([sender = std::move(tx)] {
    for (int i = 0; i < 1000; ++i) sender.send(i);
  });
  int expected = 0;
  while (auto v = rx.recv()) EXPECT_EQ(*v, expected++);
  EXPECT_EQ(expected, 1000);
  producer.join();
}

TEST(EventStreamStarter, DroppedUnusedStartsNothingAndReleasesWhatItOwns) {
  auto started = std::make_shared<std::atomic<int>>(0);
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  {
    auto starter = EventStreamStarter::from([started, owned = std::move(owned)]() -> EventStreamStarter::StartResult {
      started->fetch_add(1);
      return std::optional<EventStream>();
    });
    EXPECT_TRUE(starter.valid());
  }
  EXPECT_EQ(started->load(), 0);
  // The starter owned the only other reference, so destroying the unused starter expires the weak
  // pointer.
  EXPECT_TRUE(watch.expired());
}

TEST(EventStreamStarter, RunsOnceAndHandsBackTheReceiver) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto starter = EventStreamStarter::from([calls]() -> EventStreamStarter::StartResult {
    calls->fetch_add(1);
    auto [tx, rx] = make_channel<BrokerEvent>();
    std::thread worker([sender = std::move(tx)] { sender.send(events::Heartbeat{}); });
    return std::optional<EventStream>(EventStream{std::move(rx), WorkerHandle(std::move(worker))});
  });
  // start is called on an rvalue, so it consumes the function. The worker sends one heartbeat and
  // then its sender goes away, so a second recv is empty.
  auto result = std::move(starter).start();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result);
  auto first = (*result)->events.recv();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<events::Heartbeat>(*first));
  EXPECT_FALSE((*result)->events.recv());
  (*result)->worker.thread().join();

  // After start the starter is invalid. Starting it again succeeds but holds no stream, and the
  // function ran only once.
  EXPECT_FALSE(starter.valid());
  auto again = std::move(starter).start();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(calls->load(), 1);
}

}  // namespace
}  // namespace quillmar
