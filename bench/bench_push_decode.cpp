// Push decoding against a bare JSON parse of the same message: one frame through the decoder,
// the dispatcher and the event conversion, next to nlohmann::json::parse and our own checked
// parse (depth and duplicate keys) of the message text alone.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dxtrade/push/events.hpp"
#include "dxtrade/push/framing.hpp"
#include "json/read.hpp"

namespace {

using quillmar::dxtrade::PushFrameDecoder;

// Frames the message the way the decoder reads it: the length in decimal, a '|' separator, then
// the text. For example, a 40-byte message becomes "40|" followed by those 40 bytes.
std::string with_size_prefix(const std::string& message) {
  // The messages here are ASCII: one UTF-16 unit per byte.
  return std::to_string(message.size()) + "|" + message;
}

// Builds a QUOTE envelope with a null accountId and `symbols` entries. The bid rises by 1.37 per
// symbol, the ask is bid + 0.02, the mark is bid + 0.01, and date steps by 1 from a fixed base.
// For example, i = 2 gives bid 102.74, ask 102.76 and mark 102.75.
std::string quote_message(int symbols) {
  std::string body;
  for (int i = 0; i < symbols; ++i) {
    // A comma goes before every entry but the first, so the array stays valid JSON.
    if (i > 0) body += ',';
    double bid = 100.0 + i * 1.37;
    // Doubled braces are literal braces in fmt; single braces are the arguments.
    body += fmt::format(R"({{"symbol":"SYM{}","bid":{},"ask":{},"markPrice":{},"date":{}}})", i, bid, bid + 0.02,
                        bid + 0.01, int64_t{1702560000000} + i);
  }
  return R"({"type":"QUOTE","accountId":null,"body":[)" + body + "]}";
}

// Builds an ORDERS envelope whose fields cycle with i. The symbol cycles over 37 names, the price
// moves in 0.25 steps over 91 values, the quantity runs 100 to 500, and every third order is fully
// filled.
std::string orders_message(int orders) {
  std::string body;
  for (int i = 0; i < orders; ++i) {
    if (i > 0) body += ',';
    std::string symbol = fmt::format("SYM{}", i % 37);
    double price = 50.0 + (i % 91) * 0.25;
    int qty = 100 * (1 + i % 5);
    int filled = (i % 3 == 0) ? qty : 0;
    // The positional arguments are reused: {5} is both the leg price and limitPrice, and {7}/{8}
    // fill the leg and the order alike. For example, i = 3 gives orderCode "01HQ009003", version
    // 4, SYM3 at 50.75, qty 400, all filled, so COMPLETED and finalStatus true. Its quantity is
    // -400, because odd i flips the sign.
    body += fmt::format(
        R"({{"account":"1234567","orderId":"{0}","orderCode":"01HQ{0:06}","version":{1},"clientOrderId":"cl-{0}",)"
        R"("actionCode":"NEW","legCount":1,"type":"LIMIT","status":"{2}","finalStatus":{3},)"
        R"("legs":[{{"instrument":"{4}","positionEffect":"OPENING","price":{5},"legRatio":1,"quantity":{6},)"
        R"("filledQuantity":{7},"remainingQuantity":{8},"averagePrice":{9}}}],)"
        R"("orderChainId":"{0}","quantity":{10},"limitPrice":{5},"averagePrice":{9},"filledQuantity":{7},)"
        R"("remainingQuantity":{8},"timeInForce":"DAY",)"
        R"("instruments":{{"{4}":{{"symbol":"{4}","type":"STOCK","currency":"USD","precision":2,"lotSize":1}}}},)"
        R"("createdTime":{11},"modifiedTime":{12},"lastFillTime":{13}}})",
        9000 + i, 1 + i % 4, filled == qty ? "COMPLETED" : "WORKING", filled == qty ? "true" : "false", symbol, price,
        qty, filled, qty - filled, filled > 0 ? price : 0.0, (i % 2 == 0) ? qty : -qty, int64_t{1702560000000} + i * 1000,
        int64_t{1702560000500} + i * 1000, int64_t{1702560000900} + i * 1000);
  }
  return R"({"type":"ORDERS","accountId":"1234567","body":[)" + body + "]}";
}

// One decoder is kept across iterations, and each iteration hands it one whole frame. Every
// complete message it returns goes through push_message_to_events, and the events are counted.
void decode_frame(benchmark::State& state, const std::string& frame) {
  PushFrameDecoder decoder;
  size_t events = 0;
  for (auto _ : state) {
    auto content = decoder.feed(frame);
    for (auto& message : content.messages) {
      auto out = quillmar::dxtrade::push_message_to_events(std::move(message));
      events += out.size();
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["events/frame"] = static_cast<double>(events) / static_cast<double>(state.iterations());
  // The byte rate counts the framed text, prefix included, so it is not directly comparable with
  // the parse benchmarks' bare message size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void nlohmann_parse(benchmark::State& state, const std::string& message) {
  for (auto _ : state) {
    // With no callback and exceptions off, a parse error gives a discarded value instead of
    // throwing. Reading is_discarded keeps the result from being optimised away.
    auto v = nlohmann::json::parse(message, nullptr, false);
    benchmark::DoNotOptimize(v.is_discarded());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void checked_parse(benchmark::State& state, const std::string& message) {
  for (auto _ : state) {
    // Limits nesting to 128 levels and rejects duplicate keys; these checks are the cost this
    // benchmark adds over the plain parse.
    auto v = quillmar::json::parse(message, {.max_depth = 128, .reject_duplicate_keys = true});
    benchmark::DoNotOptimize(v.has_value());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

// Built once on first use and shared by the three benchmarks of each message, so message building
// stays outside every timed loop.
const std::string& quote50() {
  static const std::string m = quote_message(50);
  return m;
}
const std::string& orders100() {
  static const std::string m = orders_message(100);
  return m;
}

// The prefix is added before decode_frame's loop starts, so only the Decode benchmarks see the
// framed text.
void BM_Quote50_Decode(benchmark::State& s) { decode_frame(s, with_size_prefix(quote50())); }
void BM_Quote50_NlohmannParse(benchmark::State& s) { nlohmann_parse(s, quote50()); }
void BM_Quote50_CheckedParse(benchmark::State& s) { checked_parse(s, quote50()); }
void BM_Orders100_Decode(benchmark::State& s) { decode_frame(s, with_size_prefix(orders100())); }
void BM_Orders100_NlohmannParse(benchmark::State& s) { nlohmann_parse(s, orders100()); }
void BM_Orders100_CheckedParse(benchmark::State& s) { checked_parse(s, orders100()); }

BENCHMARK(BM_Quote50_Decode);
BENCHMARK(BM_Quote50_NlohmannParse);
BENCHMARK(BM_Quote50_CheckedParse);
BENCHMARK(BM_Orders100_Decode);
BENCHMARK(BM_Orders100_NlohmannParse);
BENCHMARK(BM_Orders100_CheckedParse);

}  // namespace

BENCHMARK_MAIN();
