/*
 * Checks how the order logger turns each Order into a row of the orders table. It covers the type
 * each column is bound with, how absent optional fields are stored, the account id taken from the
 * batch, when a row is replaced, and how text that is not UTF-8 is repaired. Every test feeds
 * batches through JournalRows::journal and reads columns back with SQLite's quote(). In that form
 * text shows in single quotes, a missing value as NULL and a real with a decimal point.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/order_journal.hpp"
#include "model/records_json.hpp"
#include "tests/journal/journal_support.hpp"
#include "util/utf8.hpp"

namespace quillmar {
namespace {

using journal::order_journal_feed;
using testing::journal_order;
using testing::kLongWait;

class JournalRows : public testing::JournalTest {
 protected:
  // Feeds the batches to a fresh logger and waits until they are written.
  void journal(const std::vector<std::pair<std::string, std::vector<Order>>>& batches) {
    // A fresh logger per call, stopped and waited for, so every row is committed before the test
    // queries. An insert error fails the check, so a dropped batch cannot pass for a mapping
    // result.
    auto sender = start();
    for (const auto& [account, orders] : batches) order_journal_feed(sender, account, orders);
    ASSERT_TRUE(sender.stop_and_wait(kLongWait));
    EXPECT_TRUE(lines_starting("[order-logger] insert error").empty());
  }

  // name may be any SQL expression, not only a column; MapsOptionalFieldsByCase passes expressions
  // such as instr(...) > 0.
  std::string column(const std::string& name, const std::string& where) {
    return query("SELECT quote(" + name + ") FROM orders WHERE " + where);
  }
};

// One fully filled order at version 3. The quoted values show version and final_status stored as
// integers, quantity as the real 100.0, and the absent average_price as NULL. raw_json must equal
// write_order_json byte for byte. logged_at only has to match the GLOB date-time shape, since its
// value changes per run.
TEST_F(JournalRows, BindsEveryParameterWithItsType) {
  const Order full = journal_order("A1", 3);
  journal({{"ACC-1", {full}}});

  EXPECT_EQ(query("SELECT quote(account_id) || '|' || quote(order_id) || '|' || quote(order_chain_id) || '|' || "
                  "quote(version) || '|' || quote(instrument) || '|' || quote(side) || '|' || quote(order_type) || "
                  "'|' || quote(status) || '|' || quote(final_status) || '|' || quote(quantity) || '|' || "
                  "quote(limit_price) || '|' || quote(average_price) || '|' || quote(filled_quantity) || '|' || "
                  "quote(tif) || '|' || quote(issue_time) || '|' || quote(transaction_time) FROM orders"),
            "'ACC-1'|'A1'|'chain-1'|3|'AAPL'|'BUY'|'LIMIT'|'WORKING'|0|100.0|187.25|NULL|0.0|'GTC'|"
            "'2024-03-01T14:30:00.000Z'|'2024-03-01T14:30:01.000Z'");
  std::string json;
  write_order_json(full, json);
  EXPECT_EQ(query("SELECT raw_json FROM orders"), json);
  EXPECT_EQ(query("SELECT logged_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "
                  "FROM orders"),
            "1");
}

// Each case changes one field of an order and checks one column. final_status maps to 1, 0 or
// NULL. Only tif fills the tif column, while time_in_force appears only in raw_json. The bare
// order keeps just its id: coalesce over every other column is NULL, yet its raw_json is still
// longer than 100 characters.
TEST_F(JournalRows, MapsOptionalFieldsByCase) {
  struct Case {
    const char* id;
    std::function<void(Order&)> change;
    const char* column;
    const char* stored;
  };
  const std::vector<Case> cases = {
      {"final-true", [](Order& o) { o.final_status = true; }, "final_status", "1"},
      {"final-false", [](Order& o) { o.final_status = false; }, "final_status", "0"},
      {"final-absent", [](Order& o) { o.final_status.reset(); }, "final_status", "NULL"},
      // Only tif has a column; timeInForce lives in raw_json alone.
      {"tif-only", [](Order& o) { o.time_in_force.reset(); }, "tif", "'GTC'"},
      {"time-in-force-only", [](Order& o) { o.tif.reset(); o.time_in_force = "DAY"; }, "tif", "NULL"},
      {"time-in-force-only", [](Order&) {}, "instr(raw_json, '\"timeInForce\":\"DAY\"') > 0", "1"},
      {"no-version", [](Order& o) { o.version.reset(); }, "version", "NULL"},
      {"bare", [](Order& o) {
         Order bare;
         bare.order_id = o.order_id;
         o = bare;
       },
       "coalesce(order_chain_id, version, instrument, side, order_type, status, final_status, quantity, "
       "limit_price, average_price, filled_quantity, tif, issue_time, transaction_time)",
       "NULL"},
      {"bare", [](Order&) {}, "length(raw_json) > 100", "1"},
  };
  // One order per id; a case repeating the id before it checks another column of that order.
  std::vector<Order> batch;
  for (const auto& c : cases) {
    // A case whose id equals the previous order's id adds no order and checks the one already
    // built. This works only because repeated ids sit next to each other in the list.
    if (!batch.empty() && batch.back().order_id == c.id) continue;
    Order o = journal_order(c.id, 1);
    c.change(o);
    batch.push_back(o);
  }
  journal({{"ACC-1", batch}});

  for (const auto& c : cases) {
    EXPECT_EQ(column(c.column, std::string("order_id = '") + c.id + "'"), c.stored) << c.id << " " << c.column;
  }
}

// account_id comes from the batch, never from Order::account, and an empty batch account is stored
// as '' rather than NULL.
TEST_F(JournalRows, StoresTheBatchAccountIdNotTheOrders) {
  Order mine = journal_order("A1", 1);
  Order empty = journal_order("A2", 1);
  mine.account = "SOMEONE-ELSE";
  journal({{"ACC-7", {mine}}, {"", {empty}}});

  EXPECT_EQ(column("account_id", "order_id = 'A1'"), "'ACC-7'");
  EXPECT_EQ(column("account_id", "order_id = 'A2'"), "''");
}

// Only A1 at version 1, which has both an id and a version, is replaced. The order without a
// version and the order without an id are inserted again each time. Batch one gives ids 1–3. In
// batch two, second_report takes id 4 in place of the first A1 row, and the other two add rows 5
// and 6. A1 version 2 then makes 6 rows in all.
TEST_F(JournalRows, ReplacesOnlyWhenOrderIdAndVersionArePresent) {
  Order no_version = journal_order("N1", std::nullopt);
  Order no_id = journal_order("", 1);
  no_id.order_id.reset();
  Order second_report = journal_order("A1", 1);
  second_report.status = "FILLED";
  journal({{"ACC-1", {journal_order("A1", 1), no_version, no_id}},
           {"ACC-1", {second_report, no_version, no_id}},
           {"ACC-1", {journal_order("A1", 2)}}});

  EXPECT_EQ(row_count(), 6);
  // The second report of A1 version 1 took the place of the first, with a new id.
  EXPECT_EQ(query("SELECT group_concat(id || ':' || status, ',') FROM orders WHERE order_id = 'A1' AND version = 1"),
            "4:FILLED");
  EXPECT_EQ(query("SELECT count(*) FROM orders WHERE order_id = 'A1'"), "2");
  EXPECT_EQ(query("SELECT count(*) FROM orders WHERE order_id = 'N1'"), "2");
  EXPECT_EQ(query("SELECT count(*) FROM orders WHERE order_id IS NULL"), "2");
}

// Bytes that are not UTF-8 become the replacement character (EF BF BD) in instrument, status and
// the batch account id, rather than failing the batch. All three orders are written, and the
// cut-off sequence yields one replacement for each of its two bytes.
TEST_F(JournalRows, RepairsTextThatIsNotUtf8InsteadOfFailingTheBatch) {
  Order bad = journal_order("B1", 1);
  bad.instrument = std::string("AB\xFF");
  bad.status = std::string("\xE2\x82");  // a cut-off sequence
  journal({{std::string("ACC\xC3"), {journal_order("A1", 1), bad, journal_order("A2", 1)}}});

  EXPECT_EQ(row_count(), 3);
  EXPECT_EQ(query("SELECT hex(instrument) || ' ' || hex(status) || ' ' || hex(account_id) FROM orders "
                  "WHERE order_id = 'B1'"),
            "4142EFBFBD EFBFBDEFBFBD 414343EFBFBD");
  EXPECT_TRUE(utf8::valid(query("SELECT raw_json FROM orders WHERE order_id = 'B1'")));
}

}  // namespace
}  // namespace quillmar
