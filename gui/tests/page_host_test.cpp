/*
 * Tests `PageHost`, which turns JSON calls from the page into dispatched invokes and sends events,
 * replies and window requests back through a `WindowShell`. `FakeShell` records each request. It
 * queues posted tasks until the test calls `run_posted` on the thread that built it, which plays
 * the main thread. Each test can therefore check what a worker thread leaves pending before the
 * drain runs. The tests cover the order of events and the reply, per-producer order under
 * concurrency, and malformed and refused calls. They also cover unanswered responders, window
 * requests from other threads, and behaviour after the loop ends.
 */
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "args.hpp"
#include "bridge.hpp"
#include "page_host.hpp"

namespace quillmar::gui {
namespace {

// A shell whose main thread is the test: posted tasks wait until run_posted().
class FakeShell : public WindowShell {
 public:
  // Refuses posts once `ended` is set, as a shell whose loop has stopped would; `posts` counts
  // only the posts it accepted.
  bool post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended) return false;
    posted_.push_back(std::move(task));
    ++posts;
    return true;
  }
  // The main thread is whichever thread constructed the shell, here the test's thread.
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void send_to_page(std::vector<std::string> messages) override { batches.push_back(std::move(messages)); }
  bool set_title(std::string_view label, std::string_view title) override {
    titles.emplace_back(std::string(label) + "=" + std::string(title));
    return true;
  }
  bool close(std::string_view label) override {
    closed.emplace_back(label);
    return true;
  }
  void on_page_message(std::function<void(std::string_view)>) override {}
  void run(const std::function<void()>&) override {}

  // Each task runs outside the lock, so a task that posts again does not deadlock; tasks posted
  // meanwhile run in the same call, which returns only once the queue is empty.
  void run_posted() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (posted_.empty()) return;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
  }
  // Every message the page received, in order.
  std::vector<std::string> page() const {
    std::vector<std::string> all;
    for (const auto& b : batches) all.insert(all.end(), b.begin(), b.end());
    return all;
  }

  bool ended = false;
  int posts = 0;
  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> titles;
  std::vector<std::string> closed;

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

class PageHostTest : public ::testing::Test {
 protected:
  FakeShell shell_;
  // `shell_` is declared first, so it is built before the host that is given it and destroyed
  // after it.
  std::shared_ptr<PageHost> host_ = std::make_shared<PageHost>(shell_);
};

TEST_F(PageHostTest, EventsAndTheReplyReachThePageInTheOrderTheyWereMade) {
  std::vector<app::Invoke> invokes;
  host_->set_dispatch([&](app::Invoke invoke) {
    invokes.push_back(std::move(invoke));
    return true;
  });
  // `args` reaches the command as raw JSON text, and the window label is "main".
  host_->on_page_message(R"({"id":"p-1","cmd":"connect","args":{}})");
  ASSERT_EQ(invokes.size(), 1u);
  EXPECT_EQ(invokes[0].command, "connect");
  EXPECT_EQ(invokes[0].args_json, "{}");
  EXPECT_EQ(invokes[0].window_label, "main");

  // The command answers from a worker thread, as the command layer does.
  std::thread worker([&, invoke = std::move(invokes[0])]() mutable {
    ASSERT_TRUE(host_->deliver("connection-status", R"({"connected":true,"account":"A1","status":"Connected"})"));
    ASSERT_TRUE(host_->deliver("state-update", R"({"state":{}})"));
    invoke.responder.resolve("null");
  });
  worker.join();
  // Two events and a reply from the worker cause a single post: the host keeps at most one drain
  // pending.
  EXPECT_EQ(shell_.posts, 1) << "one drain pending at a time";
  EXPECT_TRUE(shell_.batches.empty()) << "nothing reaches the page off the main thread";
  shell_.run_posted();
  ASSERT_EQ(shell_.batches.size(), 1u);
  // Payloads are embedded verbatim, and the reply follows the events in the order they were made.
  EXPECT_EQ(shell_.page(),
            (std::vector<std::string>{
                R"({"kind":"event","event":"connection-status","payload":{"connected":true,"account":"A1","status":"Connected"}})",
                R"({"kind":"event","event":"state-update","payload":{"state":{}}})",
                R"({"kind":"reply","id":"p-1","ok":true,"value":null})"}));
}

// Four threads each deliver 500 events named e0 to e3, with payloads counting up from 0.
TEST_F(PageHostTest, KeepsEachProducersOrderAcrossThreadsAndDrains) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) (void)host_->deliver("e" + std::to_string(t), std::to_string(i));
    });
  }
  // The main thread drains while the producers run.
  for (int round = 0; round < 50; ++round) shell_.run_posted();
  for (auto& p : producers) p.join();
  shell_.run_posted();

  std::vector<int> next(kThreads, 0);
  for (const auto& m : shell_.page()) {
    // The search text `"event":"e` is 10 characters, so +10 lands on the thread digit; this works
    // because there are fewer than 10 threads.
    const int t = m[m.find("\"event\":\"e") + 10] - '0';
    // Each thread's payloads must arrive in order with no gaps: the payload must equal that
    // thread's next count.
    const std::string expected = "\"payload\":" + std::to_string(next[t]++) + "}";
    EXPECT_NE(m.find(expected), std::string::npos) << m;
  }
  // Every thread's 500 events arrived.
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

TEST_F(PageHostTest, AnswersMalformedCallsItCanAndDropsTheRest) {
  int dispatched = 0;
  host_->set_dispatch([&](app::Invoke) { return ++dispatched > 0; });
  // `args` as an array gets an error reply because its id can be read; the call with no id and the
  // non-JSON text get none.
  host_->on_page_message(R"({"id":"p-2","cmd":"refresh","args":[]})");
  host_->on_page_message(R"({"cmd":"refresh"})");
  host_->on_page_message("not json");
  shell_.run_posted();
  EXPECT_EQ(dispatched, 0);
  EXPECT_EQ(shell_.page(), (std::vector<std::string>{
                               R"({"kind":"reply","id":"p-2","ok":false,"error":"Invalid invoke: `args` must be an object"})"}));
}

// Each call the page makes settles its promise: a refused one is answered once, by its id, and
// never reaches the command layer; a duplicate argument gets the argument reader's own text.
TEST_F(PageHostTest, RefusedCallsAreAnsweredOnceByTheirIdAndNeverDispatched) {
  int dispatched = 0;
  host_->set_dispatch([&](app::Invoke) { return ++dispatched > 0; });
  // Both `side` and `quantity` appear twice; the reader reports `side`, the first duplicate.
  const std::string duplicate_args = R"({"symbol":"AAPL","side":"BUY","quantity":1,"side":"SELL","quantity":5000})";
  // The expected reply text comes from the argument reader itself, so the host must pass it
  // through unchanged.
  const std::string reader_text = app::Args::parse("place_order", duplicate_args).error();
  // 200 nested brackets; only the reply's head is checked for this case, since the error text is
  // left empty.
  const std::string deep(200, '[');
  const std::vector<std::pair<std::string, std::string>> answered = {
      {R"({"id":"q-1","cmd":"place_order","args":)" + duplicate_args + "}", reader_text},
      {R"({"id":"q-2","cmd":"place_order","args":{"symbol":")" + std::string(kMaxPageMessageBytes, 'A') + R"("}})",
       "Invalid invoke: message larger than 1 MiB"},
      {R"({"id":"q-3","cmd":"refresh","args":{"a":)" + deep + "}", std::string()},
      {R"({"id":"q-4","cmd":"refresh","args":{)", std::string()},
  };
  for (const auto& [message, error] : answered) host_->on_page_message(message);
  // Without an id, neither the deep message nor the non-JSON text can be answered, so both are
  // dropped.
  host_->on_page_message(R"({"cmd":"refresh","args":{"a":)" + deep + "}");
  host_->on_page_message("not json");
  shell_.run_posted();

  EXPECT_EQ(dispatched, 0);
  EXPECT_EQ(reader_text, "invalid arguments of command `place_order`: duplicate field `side`");
  const auto page = shell_.page();
  ASSERT_EQ(page.size(), answered.size()) << "one reply per call with a readable id, none for the rest";
  for (size_t i = 0; i < page.size(); ++i) {
    const std::string head = R"({"kind":"reply","id":"q-)" + std::to_string(i + 1) + R"(","ok":false,"error":")";
    EXPECT_EQ(page[i].substr(0, head.size()), head) << page[i];
    // The full reply is compared only where the error text is known; otherwise the head alone is
    // checked.
    if (!answered[i].second.empty()) {
      EXPECT_EQ(page[i], head + answered[i].second + "\"}");
    }
  }
}

TEST_F(PageHostTest, AResponderDroppedUnansweredRejectsTheCall) {
  // The dispatcher returns false with the invoke's responder unused, so the call is rejected with
  // the responder's unanswered text.
  host_->set_dispatch([](app::Invoke) { return false; });
  host_->on_page_message(R"({"id":9,"cmd":"nothing"})");
  shell_.run_posted();
  // A numeric id comes back as a number, not a string.
  EXPECT_EQ(shell_.page(), (std::vector<std::string>{R"({"kind":"reply","id":9,"ok":false,"error":")" +
                                                     std::string(app::Responder::kUnansweredText) + R"("})"}));
}

TEST_F(PageHostTest, WindowRequestsRunOnTheMainThread) {
  // On the main thread the title is set at once, and an unknown window label returns false.
  EXPECT_TRUE(host_->set_title("main", "quillmar v1"));
  EXPECT_EQ(shell_.titles, std::vector<std::string>{"main=quillmar v1"}) << "the main thread sets it at once";
  EXPECT_FALSE(host_->set_title("other", "x"));

  // From another thread, requests for a known window return true but are queued; an unknown window
  // is answered with an error straight away.
  std::thread worker([&] {
    EXPECT_TRUE(host_->set_title("main", "quillmar v2"));
    EXPECT_TRUE(host_->close_window("main"));
    EXPECT_EQ(host_->close_window("settings").error().text(), "Window settings not found");
  });
  worker.join();
  // The close waits for the main thread's drain.
  EXPECT_EQ(shell_.closed.size(), 0u);
  shell_.run_posted();
  EXPECT_EQ(shell_.titles, (std::vector<std::string>{"main=quillmar v1", "main=quillmar v2"}));
  EXPECT_EQ(shell_.closed, std::vector<std::string>{"main"});
}

TEST_F(PageHostTest, NothingReachesThePageOnceTheLoopHasEnded) {
  // An event name with a space is refused without being queued.
  EXPECT_FALSE(host_->deliver("bad name", "{}"));
  ASSERT_TRUE(host_->deliver("state-update", "{}"));
  // After `close` and the end of the shell's loop, even the delivery already queued does not reach
  // the page.
  host_->close();
  shell_.ended = true;
  shell_.run_posted();
  EXPECT_TRUE(shell_.batches.empty());
  EXPECT_FALSE(host_->deliver("state-update", "{}"));
  EXPECT_EQ(host_->close_window("main").error().text(), "The window event loop has ended");
  // `answer_for` gives the callback that replies to a call; used after the end, its reply is
  // dropped too.
  host_->answer_for("\"late\"")(true, "null");
  shell_.run_posted();
  EXPECT_TRUE(shell_.batches.empty());
}

}  // namespace
}  // namespace quillmar::gui
