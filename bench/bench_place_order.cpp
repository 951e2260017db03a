// place_order (the pre-check and the order request) against the fake DXtrade platform over https
// on loopback, beside the same two POSTs sent by bare libcurl on one reused connection. Each
// reports per order: p50_us and p99_us (latency of the two requests) and conns_per_100 (TCP
// connections the platform accepted per 100 orders). Loopback has no network delay: on a real
// path each new connection adds its round trips on top.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dxtrade/broker.hpp"
#include "platform/stderr.hpp"
#include "testing/fake_dxtrade.hpp"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

constexpr const char* kPreCheckReply =
    R"({"resultingBP":25000.5,"estimatedBPEffect":-1875.25,"metrics":{"potentialDayTrader":false}})";
constexpr const char* kOrderReply = R"({"orderId":"ORD-1","requestId":"gwt-uid-1234-t"})";

// The platform with quick answers to both requests.
struct Platform {
  testing::FakeDxTrade fake{{.prefix = "/dx", .tls = true}};
  Platform() {
    fake.set_default("POST", "/api/prospectiveMetrics/orders/single", testing::FakeReply::json(kPreCheckReply));
    fake.set_default("POST", "/api/orders/single", testing::FakeReply::json(kOrderReply));
  }
};

// Latency percentiles and connections per 100 orders as the benchmark's counters.
void report(benchmark::State& state, std::vector<double> micros, size_t connections) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["conns_per_100"] = 100.0 * static_cast<double>(connections) / static_cast<double>(micros.size());
}

// Arg 1: the agent keeps connections; arg 0: it keeps none, so each request connects anew (with
// a resumed TLS session), as before connections were reused.
void BM_PlaceOrder(benchmark::State& state) {
  Platform platform;
  net::HttpAgentOptions options;
  options.ca_file = platform.fake.ca_file();
  if (state.range(0) == 0) options.max_idle_connections = 0;
  auto broker = std::make_unique<dxtrade::DxTradeBroker>(
      platform.fake.base_url(), "csrf-1", "trk-1", std::string("SMART"), std::make_shared<net::HttpAgent>(options),
      dxtrade::make_shared_cookie_jar({{"JSESSIONID", "j1"}, {"XSRF", "x1"}}),
      std::make_shared<dxtrade::SharedAccountId>(std::string("ACC-1")), false);
  // The "[order]" lines would measure the terminal.
  platform::set_stderr_sink_for_tests([](std::string_view) {});

  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    auto placed = broker->place_order("AAPL", "BUY", "LIMIT", 100, 187.25, std::nullopt, "DAY", std::nullopt,
                                      std::string("12345"));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!placed) {
      state.SkipWithError(placed.error().display().c_str());
      break;
    }
  }
  platform::set_stderr_sink_for_tests({});
  report(state, std::move(micros), platform.fake.connections_opened());
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The same two POSTs (same URLs, headers and body) through one libcurl easy handle that keeps its
// connection: the floor for what place_order costs on the wire.
void BM_BareCurlPosts(benchmark::State& state) {
  Platform platform;
  const std::string base = platform.fake.base_url();
  const std::string ca_file = platform.fake.ca_file();
  auto jar = dxtrade::make_shared_cookie_jar({{"JSESSIONID", "j1"}, {"XSRF", "x1"}});
  const net::HeaderList headers = dxtrade::browser_headers(base, "csrf-1", "trk-1", *jar);
  const std::string body = dxtrade::write_body(dxtrade::order_body(
      {"AAPL", "BUY", "LIMIT", 100, 187.25, std::nullopt, "DAY", std::nullopt, std::string("12345")}, "ACC-1",
      std::string("SMART"), "gwt-uid-1234-trk-1"));
  const std::string urls[] = {base + "/api/prospectiveMetrics/orders/single", base + "/api/orders/single"};

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(net::kChromeUserAgent).c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);

  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    bool ok = true;
    for (const auto& url : urls) {
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      ok = ok && curl_easy_perform(h) == CURLE_OK;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!ok) {
      state.SkipWithError("bare POST failed");
      break;
    }
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  report(state, std::move(micros), platform.fake.connections_opened());
}

BENCHMARK(BM_PlaceOrder)->Arg(1)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaceOrder)->Arg(0)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCurlPosts)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
