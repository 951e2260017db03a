#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A small DXtrade platform to try the program against without a broker account: the fake
// platform of the tests (FakeDxTrade + FakePush) with a little trading behind it. One login with
// two paper accounts, positions, working and filled orders, quotes that tick, market orders that
// fill (limit orders once the market reaches them), cancels, position closes, symbol search with
// borrow status and short locates that are quoted, accepted, declined or expire.
namespace quillmar::testing {

struct DemoPlatformOptions {
  std::string username = "demo";
  std::string password = "demo";
  // How often quotes (and with them the open profit and loss) move.
  std::chrono::milliseconds tick_interval{500};
  // From a short-locate request to its quote, and how long the quote holds.
  std::chrono::milliseconds locate_quote_delay{1500};
  std::chrono::milliseconds locate_quote_life{std::chrono::seconds(60)};
};

// One order request as it arrived.
struct DemoOrderArrival {
  // Counts every order request from 1.
  int64_t number = 0;
  std::string account;
  std::string symbol;
  std::string side;
  std::string type;
  double quantity = 0;
  // steady_clock at arrival, for latency measurements.
  std::chrono::steady_clock::time_point arrived;
};

class DemoPlatform {
 public:
  explicit DemoPlatform(DemoPlatformOptions options = {});
  // Stops the ticking and every connection.
  ~DemoPlatform();
  DemoPlatform(const DemoPlatform&) = delete;
  DemoPlatform& operator=(const DemoPlatform&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base_url() const;

  // Called on the request's thread for each order request (POST /api/orders/single).
  void on_order(std::function<void(const DemoOrderArrival&)> callback);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmar::testing
