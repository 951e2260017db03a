/*
 * Simulates a trading platform for tests. A FakeDxTrade serves the REST routes and a FakePush
 * serves the push connection, and both work on one in-memory state: symbols, two accounts, orders
 * and short locates. Handlers that touch this state change it and build push envelopes under
 * `mutex`, then send them after releasing it. A clock thread runs delayed tasks from a
 * time-ordered multimap. These are the repeating tick, which moves prices and fills working
 * orders, and the timed steps of each locate. Each new push connection first gets a handshake and
 * a snapshot of the current account.
 */
#include "testing/demo_platform.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/records_json.hpp"
#include "testing/fake_dxtrade.hpp"
#include "testing/fake_push.hpp"

namespace quillmar::testing {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Every account starts with this cash before the seeded fills.
constexpr double kStartingCash = 100000.0;
// All of these are announced on connect, but locate updates always name the first.
const std::vector<std::string> kDestinations = {"DEMO_SHORT_LOCATE", "ALPHA_SHORT_LOCATE"};

struct Symbol {
  int64_t id;
  std::string symbol;
  std::string description;
  double price;
  bool easy_to_borrow;
};

struct Holding {
  double quantity = 0;
  double average_price = 0;
};

// day_closed_pl collects realized profit from fills that reduce a holding. fill erases holdings
// once they reach zero.
struct Account {
  std::string id;
  double cash = kStartingCash;
  double day_closed_pl = 0;
  std::map<std::string, Holding> holdings;
};

// version starts at 1 and goes up on each fill or cancel. id comes from next_order.
struct DemoOrder {
  int64_t id = 0;
  int64_t version = 1;
  std::string account;
  std::string symbol;
  std::string side;
  std::string type;
  std::string tif = "DAY";
  std::string status = "WORKING";
  std::string effect = "OPENING";
  double quantity = 0;
  double filled = 0;
  std::optional<double> limit;
  std::optional<double> average;
  int64_t created_ms = 0;
  int64_t updated_ms = 0;

  // FILLED and CANCELLED, and any status other than WORKING, count as final.
  bool final() const { return status != "WORKING"; }
};

// status goes from PENDING to QUOTED to EXPIRED on timers, or to ACCEPTED or DECLINED through
// locate_answer.
struct Locate {
  std::string id;
  std::string account;
  std::string symbol;
  std::string status = "PENDING";
  int64_t quantity = 0;
  double rate = 0;
  int64_t created_ms = 0;
  int64_t expires_ms = 0;
};

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Rounds to whole cents. For example, 121.47284 becomes 12147.284, then 12147, then 121.47.
double cents(double v) { return std::round(v * 100.0) / 100.0; }

// The refusal body has status FAILED and the message, sent with the given HTTP status.
FakeReply refusal(int status, const std::string& message) {
  return FakeReply::json(Json{{"status", "FAILED"}, {"message", message}}.dump(), status);
}

std::optional<Json> json_body(const RecordedRequest& request) {
  // The parse runs without exceptions, so bad JSON gives a discarded value instead of a throw.
  // Bodies that are not objects are refused as well.
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// A missing or non-string field gives an empty string, so callers check against "".
std::string text_at(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

struct DemoPlatform::Impl {
  // Symbols, accounts and routes are all set up before the clock thread starts, because its first
  // tick reads them.
  explicit Impl(DemoPlatformOptions opts) : options(std::move(opts)) {
    symbols = {{1001, "AAPL", "Apple Inc.", 189.50, true},       {1002, "MSFT", "Microsoft Corp.", 415.20, true},
               {1003, "TSLA", "Tesla Inc.", 242.10, true},       {1004, "NVDA", "NVIDIA Corp.", 121.40, true},
               {1005, "GME", "GameStop Corp. Class A", 24.80, false}};
    seed_accounts();
    install_routes();
    clock = std::thread([this] { run_clock(); });
  }

  // stopping is set under timer_mutex so run_clock cannot miss the wake between its check and its
  // wait. The clock is joined before push.stop(), so no tick is still sending while the push fake
  // stops.
  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(timer_mutex);
      stopping = true;
    }
    timer_wake.notify_all();
    clock.join();
    push.stop();
  }

  // ---- state (under `mutex`) ----

  void seed_accounts() {
    // The seeded history starts three hours before now.
    const int64_t start = now_ms() - 3 * 3600 * 1000;
    // The map creates both accounts, each holding kStartingCash.
    for (const char* id : {"DEMO-1", "DEMO-2"}) accounts[id].id = id;
    // Each seeded order is booked as a complete MARKET fill at the given price and time.
    auto filled = [&](const std::string& account, const std::string& symbol, const std::string& side, double qty,
                      double price, int64_t at) {
      DemoOrder o = new_order(account, symbol, side, "MARKET", qty, std::nullopt, at);
      fill(o, price, at);
      orders.push_back(o);
    };
    filled("DEMO-1", "AAPL", "BUY", 100, 185.20, start);
    filled("DEMO-1", "TSLA", "SELL", 50, 245.60, start + 600000);
    filled("DEMO-1", "NVDA", "BUY", 40, 118.75, start + 1200000);
    filled("DEMO-1", "NVDA", "SELL", 40, 120.10, start + 1800000);
    filled("DEMO-2", "MSFT", "BUY", 20, 409.90, start + 300000);
    // This order stays WORKING: a buy limit fills only when the ask is at or below 395.00, and
    // MSFT starts near 415.21.
    DemoOrder working = new_order("DEMO-1", "MSFT", "BUY", "LIMIT", 10, 395.00, start + 2400000);
    orders.push_back(working);
  }

  // A linear scan. The pointer stays valid because symbols is filled only in the constructor.
  Symbol* find_symbol(const std::string& name) {
    for (auto& s : symbols) {
      if (s.symbol == name) return &s;
    }
    return nullptr;
  }

  // The bid and ask sit one cent below and above the price.
  double bid(const Symbol& s) const { return cents(s.price - 0.01); }
  double ask(const Symbol& s) const { return cents(s.price + 0.01); }

  // effect is CLOSING when the order goes against a nonzero holding. For example, holding +100
  // AAPL and selling 30 gives CLOSING. A flat holding or an order in the same direction gives
  // OPENING.
  DemoOrder new_order(const std::string& account, const std::string& symbol, const std::string& side,
                      const std::string& type, double quantity, std::optional<double> limit, int64_t at) {
    DemoOrder o;
    // next_order starts at 101, so the six seeded orders are 101 to 106.
    o.id = next_order++;
    o.account = account;
    o.symbol = symbol;
    o.side = side;
    o.type = type;
    o.quantity = quantity;
    o.limit = limit;
    o.created_ms = at;
    o.updated_ms = at;
    const auto& holdings = accounts[account].holdings;
    const auto held = holdings.find(symbol);
    const double have = held == holdings.end() ? 0.0 : held->second.quantity;
    const double signed_qty = side == "BUY" ? quantity : -quantity;
    o.effect = (have != 0 && (have > 0) != (signed_qty > 0)) ? "CLOSING" : "OPENING";
    return o;
  }

  // Books a fill of the whole order at `price` into its account.
  void fill(DemoOrder& o, double price, int64_t at) {
    Account& a = accounts[o.account];
    Holding& h = a.holdings[o.symbol];
    const double q = o.side == "BUY" ? o.quantity : -o.quantity;
    // Opening or adding uses a weighted average. For example, 100 at 185.20 plus a buy of 50 at
    // 190.00 gives (18520 + 9500) / 150 = 186.80.
    if (h.quantity == 0 || (h.quantity > 0) == (q > 0)) {
      h.average_price = (h.quantity * h.average_price + q * price) / (h.quantity + q);
      h.quantity += q;
    } else {
      // Reducing realizes profit on the overlapping quantity, and the sign makes a short gain when
      // the price falls. For example, short 50 TSLA at 245.60 and buy 50 at 240.00 gives (240 -
      // 245.60) * 50 * -1 = +280.
      const double closed = std::min(std::fabs(q), std::fabs(h.quantity));
      a.day_closed_pl += (price - h.average_price) * closed * (h.quantity > 0 ? 1 : -1);
      const double rest = h.quantity + q;
      // Only a fill that crosses through zero resets the average to the fill price for the
      // remainder. A partial reduction keeps the old average.
      if (rest != 0 && (rest > 0) != (h.quantity > 0)) h.average_price = price;
      h.quantity = rest;
    }
    if (h.quantity == 0) a.holdings.erase(o.symbol);
    // A buy (positive q) lowers cash and a sell raises it.
    a.cash -= q * price;
    o.status = "FILLED";
    // Fills are all-or-nothing: filled always becomes the full quantity.
    o.filled = o.quantity;
    o.average = price;
    o.updated_ms = at;
    ++o.version;
  }

  // The price a working order fills at now, if the market has reached it.
  std::optional<double> fill_price(const DemoOrder& o) {
    const Symbol* s = find_symbol(o.symbol);
    if (s == nullptr) return std::nullopt;
    // Buys fill at the ask and sells at the bid.
    const double market = o.side == "BUY" ? ask(*s) : bid(*s);
    if (o.type == "MARKET") return market;
    // A buy limit fills when the ask is at or below the limit, and a sell limit when the bid is at
    // or above it. Both fill at the market price, not the limit. book creates LIMIT orders only
    // with a limit.
    if (o.side == "BUY" ? market <= *o.limit : market >= *o.limit) return market;
    return std::nullopt;
  }

  // ---- push messages (under `mutex`) ----

  Json account_json(const std::string& id) const {
    return {{"id", id},           {"accountCode", id},
            {"currency", "USD"},  {"cashType", "MARGIN"},
            {"paperMoney", true}, {"tradeAssetTypes", Json::array({"STOCK", "ETF"})}};
  }

  std::string accounts_envelope() const {
    Json list = Json::array();
    for (const auto& [id, a] : accounts) list.push_back(account_json(id));
    // The current account comes first, then every account in map order.
    return push_envelope("ACCOUNTS", nullptr, {{"currentAccount", account_json(current)}, {"availableAccounts", list}});
  }

  std::string instruments_envelope() const {
    Json list = Json::array();
    for (const auto& s : symbols) list.push_back(instrument_json(s));
    return push_envelope("INSTRUMENTS", nullptr, list);
  }

  Json instrument_json(const Symbol& s) const {
    // The easy-to-borrow flag is sent as the strings "true" or "false", not JSON booleans, in two
    // fields.
    const char* etb = s.easy_to_borrow ? "true" : "false";
    return {{"id", std::to_string(s.id)},
            {"symbol", s.symbol},
            {"description", s.description},
            {"type", "STOCK"},
            {"currency", "USD"},
            {"precision", 2},
            {"priceIncrement", 0.01},
            {"lotSize", 1},
            {"additionalFields", {{"VELOCITY_EASY_TO_BORROW", etb}, {"VISION_EASY_TO_BORROW", etb}}}};
  }

  std::string metrics_envelope(const std::string& id) {
    const Account& a = accounts[id];
    double value = 0;
    double gross = 0;
    double cost = 0;
    for (const auto& [symbol, h] : a.holdings) {
      const Symbol* s = find_symbol(symbol);
      // A holding whose symbol is unknown is valued at its average price.
      const double price = s != nullptr ? s->price : h.average_price;
      value += h.quantity * price;
      gross += std::fabs(h.quantity * price);
      cost += h.quantity * h.average_price;
    }
    // Margin is a quarter of gross exposure. For example, equity 100000 and gross 40000 give 10000
    // initial margin, 90000 available funds and 360000 buying power, which is floored at 0.
    const double equity = a.cash + value;
    // Open P/L is market value minus cost basis.
    const double open_pl = value - cost;
    Json m = {{"availableFunds", cents(equity - gross / 4)},
              {"openPl", cents(open_pl)},
              {"equity", cents(equity)},
              {"initialMargin", cents(gross / 4)},
              {"maintenanceMargin", cents(gross / 4)},
              {"netLiquidation", cents(equity)},
              {"cashWithoutLoan", cents(a.cash)},
              {"stockBuyingPower", cents(std::max(0.0, equity * 4 - gross))},
              {"settledFunds", cents(a.cash)},
              {"dayClosedPl", cents(a.day_closed_pl)},
              {"dayNetPl", cents(a.day_closed_pl + open_pl)},
              {"dayOpenPl", cents(open_pl)}};
    return push_envelope("ACCOUNT_METRICS", id, {{"allMetrics", m}});
  }

  std::string positions_envelope(const std::string& id) {
    Json list = Json::array();
    for (const auto& [symbol, h] : accounts[id].holdings) {
      const Symbol* s = find_symbol(symbol);
      // uid and positionCode are both "POS-<account>-<symbol>". The instrument id is "0" for an
      // unknown symbol.
      list.push_back({{"uid", "POS-" + id + "-" + symbol},
                      {"accountId", id},
                      {"positionKey", {{"instrumentId", std::to_string(s != nullptr ? s->id : 0)},
                                       {"positionCode", "POS-" + id + "-" + symbol}}},
                      {"symbol", symbol},
                      {"quantity", h.quantity},
                      {"cost", cents(h.quantity * h.average_price)},
                      {"costBasis", cents(h.average_price)},
                      {"openCost", cents(h.quantity * h.average_price)},
                      {"time", now_ms()},
                      {"userLogin", options.username}});
    }
    return push_envelope("POSITIONS", id, list);
  }

  Json order_json(const DemoOrder& o) const {
    // orderId, orderChainId and orderCode all come from the numeric id, which is how cancel
    // matches orderChainId.
    const std::string id = std::to_string(o.id);
    Json leg = {{"instrument", o.symbol},  {"positionEffect", o.effect}, {"quantity", o.quantity},
                {"filledQuantity", o.filled}, {"remainingQuantity", o.quantity - o.filled}};
    // price and averagePrice are set only when known, on the leg and again on the order.
    if (o.limit) leg["price"] = *o.limit;
    if (o.average) leg["averagePrice"] = *o.average;
    Json j = {{"account", o.account},
              {"orderId", id},
              {"orderCode", "DEMO-" + id},
              {"orderChainId", id},
              {"version", o.version},
              {"type", o.type},
              {"instrument", o.symbol},
              {"status", o.status},
              {"finalStatus", o.final()},
              {"side", o.side},
              {"tif", o.tif},
              {"legs", Json::array({leg})},
              {"legCount", 1},
              {"issueTime", format_utc_timestamp(o.created_ms)},
              {"transactionTime", format_utc_timestamp(o.updated_ms)},
              {"quantity", o.quantity},
              {"filledQuantity", o.filled},
              {"remainingQuantity", o.quantity - o.filled}};
    if (o.limit) j["limitPrice"] = *o.limit;
    if (o.average) j["averagePrice"] = *o.average;
    return j;
  }

  std::string orders_envelope(const std::string& id) const {
    Json list = Json::array();
    for (const auto& o : orders) {
      // Every order of the account is included, final ones too.
      if (o.account == id) list.push_back(order_json(o));
    }
    return push_envelope("ORDERS", id, list);
  }

  std::string quotes_envelope() const {
    Json list = Json::array();
    // All quotes in the envelope share one timestamp.
    const int64_t at = now_ms();
    for (const auto& s : symbols) {
      list.push_back({{"symbol", s.symbol}, {"bid", bid(s)}, {"ask", ask(s)}, {"markPrice", cents(s.price)}, {"date", at}});
    }
    return push_envelope("QUOTE", nullptr, list);
  }

  std::string locate_envelope(const Locate& l) const {
    Json body = {{"id", l.id},
                 {"symbol", l.symbol},
                 {"requestedQuantity", l.quantity},
                 {"destination", kDestinations.front()},
                 {"status", l.status},
                 {"createdTime", l.created_ms}};
    // The quote fields appear only while the status is QUOTED, and the available quantity is
    // always the requested one.
    if (l.status == "QUOTED") {
      body["availableQuantity"] = l.quantity;
      body["ratePerShare"] = l.rate;
      // For example, 1000 shares at 0.0475 gives 47.50.
      body["totalCost"] = cents(l.rate * static_cast<double>(l.quantity));
      body["expirationTime"] = l.expires_ms;
    }
    return push_envelope("SHORT_LOCATE_UPDATE", l.account, body);
  }

  // Everything the platform shows of one account.
  std::vector<std::string> account_view(const std::string& id) {
    // Envelope order: metrics, then positions, then orders.
    return {metrics_envelope(id), positions_envelope(id), orders_envelope(id)};
  }

  // ---- sending ----

  void send(const std::vector<std::string>& envelopes) {
    if (envelopes.empty()) return;
    // One envelope goes in a plain frame, several go together in one multi frame.
    push.push_text(envelopes.size() == 1 ? push_frame(envelopes.front()) : push_multi_frame(envelopes));
  }

  // Takes `mutex` itself, so callers must not hold it. The steps are the handshake with a fresh
  // tracking id, then one frame each for accounts, instruments, the current account's view, the
  // destinations and the quotes.
  PushScript connection_script() {
    std::lock_guard<std::mutex> lock(mutex);
    PushScript script;
    script.steps.push_back(PushStep::text(push_handshake_frame(random_tracking_id())));
    std::vector<std::string> first = {accounts_envelope(), instruments_envelope()};
    for (auto& e : account_view(current)) first.push_back(std::move(e));
    first.push_back(push_envelope("SHORT_LOCATE_DESTINATIONS", nullptr, {{"destinationCodes", kDestinations}}));
    first.push_back(quotes_envelope());
    for (auto& e : first) script.steps.push_back(PushStep::text(push_frame(e)));
    return script;
  }

  // ---- the clock: quote ticks and delayed steps ----

  void after(std::chrono::milliseconds delay, std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(timer_mutex);
      // Tasks with equal deadlines run in the order added. The notify lets the clock wake early
      // for a deadline sooner than the one it waits for.
      timers.emplace(Clock::now() + delay, std::move(task));
    }
    timer_wake.notify_all();
  }

  void run_clock() {
    // The first tick is scheduled from the clock thread itself. Each tick then schedules the next
    // one.
    after(options.tick_interval, [this] { tick(); });
    std::unique_lock<std::mutex> lock(timer_mutex);
    // After every wake, including a spurious one, the loop checks stopping and the earliest
    // deadline again.
    while (!stopping) {
      if (timers.empty()) {
        timer_wake.wait(lock);
        continue;
      }
      auto first = timers.begin();
      if (Clock::now() < first->first) {
        timer_wake.wait_until(lock, first->first);
        continue;
      }
      // The task is moved out, and timer_mutex is released while it runs. This lets tasks call
      // after() and take `mutex` without a deadlock.
      std::function<void()> task = std::move(first->second);
      timers.erase(first);
      lock.unlock();
      task();
      lock.lock();
    }
  }

  void tick() {
    std::vector<std::string> out;
    {
      std::lock_guard<std::mutex> lock(mutex);
      std::normal_distribution<double> move(0.0, 0.0006);
      // Each price moves by a normal factor with a 0.06% standard deviation, rounded to cents and
      // floored at 1.00. For example, 189.50 * 1.0006 = 189.61.
      for (auto& s : symbols) s.price = std::max(1.0, cents(s.price * (1.0 + move(rng))));
      std::set<std::string> touched;
      // Working orders are checked in every account, not only the current one.
      for (auto& o : orders) {
        if (o.final()) continue;
        if (auto price = fill_price(o)) {
          fill(o, *price, now_ms());
          touched.insert(o.account);
        }
      }
      out.push_back(quotes_envelope());
      // Positions and orders are pushed only when the current account had a fill. Quotes and
      // metrics go out on every tick.
      if (touched.count(current) != 0) {
        out.push_back(positions_envelope(current));
        out.push_back(orders_envelope(current));
      }
      out.push_back(metrics_envelope(current));
    }
    send(out);
    // The next tick is scheduled after sending, so the interval runs from the end of this tick.
    after(options.tick_interval, [this] { tick(); });
  }

  // ---- REST ----

  void install_routes() {
    http.set_upgrade_handler([this](UpgradeRequest request) {
      // Each push upgrade queues a fresh snapshot script before the connection is handed over.
      push.queue_script(connection_script());
      push.handle(std::move(request));
    });
    http.set_handler("POST", "/api/auth/login", [this](const RecordedRequest& r) { return login(r); });
    http.set_handler("POST", "/api/accounts/switch", [this](const RecordedRequest& r) { return switch_account(r); });
    http.set_handler("POST", "/api/prospectiveMetrics/orders/single",
                     [this](const RecordedRequest& r) { return precheck(r); });
    http.set_handler("POST", "/api/orders/single", [this](const RecordedRequest& r) { return place(r); });
    http.set_handler("DELETE", "/api/orders/cancel", [this](const RecordedRequest& r) { return cancel(r); });
    http.set_handler("POST", "/api/positions/close", [this](const RecordedRequest& r) { return close_position(r); });
    http.set_handler("GET", "/api/suggest/multiasset", [this](const RecordedRequest& r) { return suggest(r); });
    http.set_handler("GET", "/api/instruments/info", [this](const RecordedRequest& r) { return instrument(r); });
    // Sends the current account's orders again over push and answers with an empty object.
    http.set_handler("POST", "/api/orders/historyToOrders", [this](const RecordedRequest&) {
      std::vector<std::string> out;
      {
        std::lock_guard<std::mutex> lock(mutex);
        out.push_back(orders_envelope(current));
      }
      send(out);
      return FakeReply::json("{}");
    });
    http.set_handler("POST", "/api/shortlocate/issue", [this](const RecordedRequest& r) { return locate_issue(r); });
    http.set_handler("POST", "/api/shortlocate/accept",
                     [this](const RecordedRequest& r) { return locate_answer(r, "shortLocateOrderId", "ACCEPTED"); });
    http.set_handler("POST", "/api/shortlocate/decline",
                     [this](const RecordedRequest& r) { return locate_answer(r, "locateId", "DECLINED"); });
  }

  FakeReply login(const RecordedRequest& r) {
    auto body = json_body(r);
    // Bad or missing credentials are answered in the body with successful false, not with a
    // refusal. Only options are read, so no lock is taken.
    if (!body || text_at(*body, "username") != options.username || text_at(*body, "password") != options.password) {
      return FakeReply::json(R"({"loginInfoTO":{"successful":false,"message":"Invalid user name or password"}})");
    }
    FakeReply ok = FakeReply::json(R"({"loginInfoTO":{"successful":true}})");
    // The session cookie is set only on success.
    ok.set_cookies = {"SESSION=demo-session; Path=/; HttpOnly"};
    return ok;
  }

  FakeReply switch_account(const RecordedRequest& r) {
    const std::string id = r.query_param("accountId").value_or("");
    std::vector<std::string> out;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // An unknown account is refused and current stays unchanged.
      if (accounts.count(id) == 0) return refusal(400, "Unknown account " + id);
      current = id;
      out = {push_envelope("ACCOUNT_SWITCHED", id, {{"accountId", id}}), accounts_envelope()};
      for (auto& e : account_view(id)) out.push_back(std::move(e));
    }
    // The platform announces the switch on the push connection before it answers.
    send(out);
    return FakeReply::json("{}");
  }

  FakeReply precheck(const RecordedRequest& r) {
    auto body = json_body(r);
    std::lock_guard<std::mutex> lock(mutex);
    const std::string account = body ? text_at(*body, "accountId") : std::string();
    // The resulting buying power is four times the account's cash. An unknown account gives 0.
    const double equity = accounts.count(account) != 0 ? accounts[account].cash : 0.0;
    return FakeReply::json(
        Json{{"resultingBP", cents(equity * 4)}, {"estimatedBPEffect", 0.0}, {"metrics", {{"potentialDayTrader", false}}}}
            .dump());
  }

  FakeReply place(const RecordedRequest& r) {
    DemoOrderArrival arrival;
    // The arrival time is taken before parsing.
    arrival.arrived = Clock::now();
    auto body = json_body(r);
    if (!body) return refusal(400, "Unreadable order");
    arrival.account = text_at(*body, "accountId");
    arrival.side = text_at(*body, "orderSide");
    arrival.type = text_at(*body, "orderType");
    if (auto legs = body->find("legs"); legs != body->end() && legs->is_array() && !legs->empty()) {
      arrival.symbol = text_at(legs->front(), "symbol");
    }
    // Quantity is taken as an absolute value, and the direction comes from orderSide.
    if (auto q = body->find("quantity"); q != body->end() && q->is_number()) arrival.quantity = std::fabs(q->get<double>());
    std::optional<double> limit;
    if (auto p = body->find("limitPrice"); p != body->end() && p->is_number()) limit = p->get<double>();

    std::function<void(const DemoOrderArrival&)> notify;
    std::vector<std::string> out;
    FakeReply reply;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Every placement is counted from 1, including ones book refuses.
      arrival.number = ++order_requests;
      // The callback is copied under the lock and called after it is released, so a callback that
      // takes `mutex` does not deadlock. It runs for refused orders too, and before the push.
      notify = on_order;
      reply = book(arrival, limit, out);
    }
    if (notify) notify(arrival);
    send(out);
    return reply;
  }

  // Under `mutex`: checks and books an order, filling it when the market allows.
  FakeReply book(const DemoOrderArrival& a, std::optional<double> limit, std::vector<std::string>& out) {
    // The checks run in this order and the first failure is reported. `!(quantity > 0)` also
    // rejects NaN.
    if (accounts.count(a.account) == 0) return refusal(400, "Unknown account " + a.account);
    if (find_symbol(a.symbol) == nullptr) return refusal(400, "Unknown instrument " + a.symbol);
    if (a.side != "BUY" && a.side != "SELL") return refusal(400, "Unknown side " + a.side);
    if (a.type != "MARKET" && a.type != "LIMIT") return refusal(400, "The demo takes MARKET and LIMIT orders only");
    if (!(a.quantity > 0)) return refusal(400, "Quantity must be above 0");
    if (a.type == "LIMIT" && !(limit && *limit > 0)) return refusal(400, "A limit order needs a price");
    // A limit price sent with a MARKET order is dropped.
    DemoOrder o = new_order(a.account, a.symbol, a.side, a.type, a.quantity, a.type == "LIMIT" ? limit : std::nullopt,
                            now_ms());
    // A marketable order fills at once. Others stay WORKING for later ticks.
    if (auto price = fill_price(o)) fill(o, *price, now_ms());
    orders.push_back(o);
    out = account_view(a.account);
    return FakeReply::json(Json{{"orderId", o.id}, {"orderChainId", std::to_string(o.id)}, {"status", o.status}}.dump());
  }

  FakeReply cancel(const RecordedRequest& r) {
    const std::string account = r.query_param("accountId").value_or("");
    const std::string chain = r.query_param("orderChainId").value_or("");
    std::vector<std::string> out;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Both account and id must match, so another account's order gets 404.
      auto it = std::find_if(orders.begin(), orders.end(),
                             [&](const DemoOrder& o) { return o.account == account && std::to_string(o.id) == chain; });
      if (it == orders.end()) return refusal(404, "No order " + chain);
      if (it->final()) return refusal(400, "Order " + chain + " is already " + it->status);
      // A cancel pushes only the orders, because no holdings or cash change.
      it->status = "CANCELLED";
      it->updated_ms = now_ms();
      ++it->version;
      out.push_back(orders_envelope(account));
    }
    send(out);
    return FakeReply::json("{}");
  }

  FakeReply close_position(const RecordedRequest& r) {
    auto body = json_body(r);
    if (!body || !body->contains("positionKey") || !(*body)["positionKey"].is_object()) {
      return refusal(400, "Unreadable close request");
    }
    const Json& key = (*body)["positionKey"];
    // A missing or empty accountId falls back to the current account.
    const std::string account = text_at(key, "accountId").empty() ? current : text_at(key, "accountId");
    const std::string symbol = text_at(key, "symbol");
    std::vector<std::string> out;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto a = accounts.find(account);
      if (a == accounts.end() || a->second.holdings.count(symbol) == 0) return refusal(404, "No position in " + symbol);
      const double q = a->second.holdings[symbol].quantity;
      // The order goes against the holding for its full size, so it closes the position to flat.
      DemoOrder o = new_order(account, symbol, q > 0 ? "SELL" : "BUY", "MARKET", std::fabs(q), std::nullopt, now_ms());
      // Holdings exist only for symbols that have filled, so a MARKET order here always gets the
      // current bid or ask.
      fill(o, *fill_price(o), now_ms());
      orders.push_back(o);
      out = account_view(account);
    }
    send(out);
    return FakeReply::json("{}");
  }

  FakeReply suggest(const RecordedRequest& r) {
    std::string text = r.query_param("text").value_or("");
    // Upper-casing makes the prefix match case-insensitive against the tickers. Empty text
    // suggests nothing.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    Json list = Json::array();
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& s : symbols) {
      if (!text.empty() && s.symbol.rfind(text, 0) == 0) {
        list.push_back({{"id", s.id}, {"name", s.symbol}, {"description", s.description}, {"type", "STOCK"},
                        {"exchange", "DEMO"}, {"tickSize", 0.01}});
      }
    }
    return FakeReply::json(Json{{"root", {{"suggests", list}}}}.dump());
  }

  FakeReply instrument(const RecordedRequest& r) {
    std::lock_guard<std::mutex> lock(mutex);
    // A missing symbol parameter becomes "", which matches nothing and gives 404.
    const Symbol* s = find_symbol(r.query_param("symbol").value_or(""));
    if (s == nullptr) return refusal(404, "Unknown instrument");
    return FakeReply::json(instrument_json(*s).dump());
  }

  FakeReply locate_issue(const RecordedRequest& r) {
    const std::string account = r.query_param("accountId").value_or("");
    const std::string symbol = r.query_param("symbol").value_or("");
    const std::string quantity = r.query_param("quantity").value_or("");
    Locate l;
    std::vector<std::string> out;
    {
      std::lock_guard<std::mutex> lock(mutex);
      const Symbol* s = find_symbol(symbol);
      if (s == nullptr) return refusal(400, "Unknown instrument " + symbol);
      // atoll gives 0 for non-numeric text, which is then refused, and it ignores trailing text:
      // "100abc" reads as 100.
      l.quantity = std::atoll(quantity.c_str());
      if (l.quantity <= 0) return refusal(400, "Quantity must be above 0");
      // Locate ids run L1, L2 and so on.
      l.id = "L" + std::to_string(next_locate++);
      l.account = account;
      l.symbol = symbol;
      // The rate is per share and higher for hard-to-borrow symbols.
      l.rate = s->easy_to_borrow ? 0.01 : 0.0475;
      l.created_ms = now_ms();
      locates.push_back(l);
      out.push_back(locate_envelope(l));
    }
    send(out);
    const std::string id = l.id;
    // Scheduled after `mutex` is released. The id is copied into the task.
    after(options.locate_quote_delay, [this, id] { advance_locate(id, "PENDING", "QUOTED"); });
    return FakeReply::json(Json{{"status", "PENDING"}, {"id", id}}.dump());
  }

  // Moves a locate on when it still has status `from`.
  void advance_locate(const std::string& id, const std::string& from, const std::string& to) {
    std::vector<std::string> out;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = std::find_if(locates.begin(), locates.end(), [&](const Locate& l) { return l.id == id; });
      // A timed step does nothing once the locate has moved on. For example, declining while
      // PENDING means it is never QUOTED, and an accepted quote never expires.
      if (it == locates.end() || it->status != from) return;
      it->status = to;
      // The expiry is reported in milliseconds and matches the timer set just below.
      if (to == "QUOTED") it->expires_ms = now_ms() + options.locate_quote_life.count();
      out.push_back(locate_envelope(*it));
    }
    send(out);
    if (to == "QUOTED") after(options.locate_quote_life, [this, id] { advance_locate(id, "QUOTED", "EXPIRED"); });
  }

  FakeReply locate_answer(const RecordedRequest& r, const char* id_param, const std::string& to) {
    const std::string id = r.query_param(id_param).value_or("");
    std::vector<std::string> out;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = std::find_if(locates.begin(), locates.end(), [&](const Locate& l) { return l.id == id; });
      if (it == locates.end()) return refusal(404, "No locate " + id);
      // Accept works only while QUOTED. Decline also works while PENDING.
      const bool open = it->status == "QUOTED" || (to == "DECLINED" && it->status == "PENDING");
      if (!open) return refusal(400, "Locate " + id + " is " + it->status);
      it->status = to;
      out.push_back(locate_envelope(*it));
    }
    send(out);
    return FakeReply::json(Json{{"status", to}}.dump());
  }

  DemoPlatformOptions options;
  // Guards every field from symbols to on_order.
  std::mutex mutex;
  std::vector<Symbol> symbols;
  std::map<std::string, Account> accounts;
  // The account that ticks and new connections show.
  std::string current = "DEMO-1";
  std::vector<DemoOrder> orders;
  std::vector<Locate> locates;
  int64_t next_order = 101;
  // Counts placement requests, refused ones included.
  int64_t order_requests = 0;
  int64_t next_locate = 1;
  // Seeded from random_device, so prices take a different path each run.
  std::mt19937_64 rng{std::random_device{}()};
  std::function<void(const DemoOrderArrival&)> on_order;

  // Guards only timers and stopping.
  std::mutex timer_mutex;
  std::condition_variable timer_wake;
  std::multimap<Clock::time_point, std::function<void()>> timers;
  bool stopping = false;

  // Destroyed first: the fake's connection threads call into the state above.
  FakePush push;
  FakeDxTrade http;
  // Started last in the constructor and joined in ~Impl.
  std::thread clock;
};

DemoPlatform::DemoPlatform(DemoPlatformOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DemoPlatform::~DemoPlatform() = default;

std::string DemoPlatform::base_url() const { return impl_->http.base_url(); }

void DemoPlatform::on_order(std::function<void(const DemoOrderArrival&)> callback) {
  // Set under `mutex` because place reads on_order under the same lock.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->on_order = std::move(callback);
}

}  // namespace quillmar::testing
