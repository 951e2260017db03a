#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/order_journal.hpp"
#include "journal/sqlite.hpp"
#include "model/records.hpp"
#include "testing/settings_folder.hpp"
#include "testing/captured_lines.hpp"

namespace quillmar::testing {

using namespace std::chrono_literals;

// Generous bounds for waits that normally end in milliseconds.
inline constexpr std::chrono::milliseconds kLongWait = 10s;

// A working order with every journaled field present.
inline Order journal_order(std::string id, std::optional<int64_t> version) {
  Order o;
  o.account = "ACC-ORDER";
  o.order_id = std::move(id);
  o.order_code = "OC-1";
  o.version = version;
  o.client_order_id = "client-1";
  o.order_type = "LIMIT";
  o.instrument = "AAPL";
  o.status = "WORKING";
  o.final_status = false;
  o.side = "BUY";
  o.tif = "GTC";
  OrderLeg leg;
  leg.instrument = "AAPL";
  leg.position_effect = "OPENING";
  leg.quantity = 100.0;
  o.legs = std::vector<OrderLeg>{leg};
  o.issue_time = "2024-03-01T14:30:00.000Z";
  o.transaction_time = "2024-03-01T14:30:01.000Z";
  o.order_chain_id = "chain-1";
  o.quantity = 100.0;
  o.limit_price = 187.25;
  o.filled_quantity = 0.0;
  o.remaining_quantity = 100.0;
  o.time_in_force = "GTC";
  return o;
}

// APPDATA on a temporary folder, stderr captured, and every logger the test started ended before
// the folder goes.
class JournalTest : public SettingsFolderTest {
 protected:
  void TearDown() override { EXPECT_TRUE(journal::wait_for_order_loggers(kLongWait)) << "a logger is still running"; }

  std::filesystem::path db_path() const { return folder() / "quillmar" / "orders.db"; }

  journal::OrderJournalSender start() {
    auto sender = journal::start_order_logger_at(db_path());
    EXPECT_TRUE(sender) << sender.error();
    return sender ? std::move(*sender) : journal::OrderJournalSender();
  }

  // A connection of the test's own on the store's file (a fixture may create the file first).
  journal::sqlite::Connection connect() const { return connect_to(db_path()); }

  static journal::sqlite::Connection connect_to(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    auto db = journal::sqlite::Connection::open(path.string(), 5000ms);
    if (!db) {
      ADD_FAILURE() << db.error();
      std::abort();
    }
    return std::move(*db);
  }

  // The first column of the first row of `sql`, "<none>" without a row or for NULL.
  std::string query(const std::string& sql) const {
    auto db = connect();
    auto text = db.query_text(sql.c_str());
    EXPECT_TRUE(text) << sql << ": " << text.error();
    return text && *text ? **text : "<none>";
  }

  int64_t row_count() const { return std::stoll(query("SELECT count(*) FROM orders")); }

  // Every captured line that starts with `prefix`.
  std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& line : lines_.raw()) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

  CapturedLines lines_;
};

}  // namespace quillmar::testing
