// The trading-record readers on any JSON value: each reads or fails; what reads is written by the
// record writers, whose output must be one valid JSON value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/read.hpp"
#include "model/records_json.hpp"

namespace {

using quillmar::Json;

template <class WriteFn>
void check_written(WriteFn&& write) {
  std::string out;
  quillmar::json::Writer w(out);
  write(w);
  // Free values inside records (take-profit, stop-loss) may sit at the reader's full depth.
  quillmar::json::ParseOptions deep;
  deep.max_depth = 1024;
  if (!quillmar::json::parse(out, deep)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto one = quillmar::read_instrument_text(text)) {
    check_written([&](quillmar::json::Writer& w) { quillmar::write_instrument_json(*one, w); });
  }
  auto value = quillmar::json::parse(text);
  if (!value) return 0;
  const Json& v = *value;

  if (auto orders = quillmar::read_order_list(v)) {
    check_written([&](quillmar::json::Writer& w) { quillmar::write_order_list_json(*orders, w); });
  }
  if (auto order = quillmar::read_order(v)) {
    check_written([&](quillmar::json::Writer& w) { quillmar::write_order_json(*order, w); });
  }
  if (auto leg = quillmar::read_order_leg(v)) {
    check_written([&](quillmar::json::Writer& w) { quillmar::write_order_leg_json(*leg, w); });
  }
  if (auto positions = quillmar::read_position_list(v)) {
    check_written([&](quillmar::json::Writer& w) { quillmar::write_position_list_json(*positions, w); });
  }
  if (auto key = quillmar::read_position_key(v); key && *key) {
    check_written([&](quillmar::json::Writer& w) { quillmar::write_position_key_json(**key, w); });
  }
  if (auto instruments = quillmar::read_instrument_list(v)) {
    check_written([&](quillmar::json::Writer& w) { quillmar::write_instrument_list_json(*instruments, w); });
  }
  if (auto metrics = quillmar::read_account_metrics(v); metrics && *metrics) {
    check_written([&](quillmar::json::Writer& w) { quillmar::write_account_metrics_json(**metrics, w); });
  }
  return 0;
}
