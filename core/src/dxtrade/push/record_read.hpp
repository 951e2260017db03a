#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/read.hpp"

// Shared pieces of the push wire-record readers.
namespace quillmar::dxtrade::detail {

template <size_t N>
size_t key_index(std::string_view key, const std::array<std::string_view, N>& keys) {
  for (size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return i;
  }
  return json::kUnknownField;
}

// Reads a record with json::read_record and remembers which fields it saw, so that a missing
// required field can fail the read afterwards.
template <size_t N, class ReadField>
json::ReadResult<uint32_t> read_fields(const json::Json& v, std::string_view record_name,
                                       const std::array<std::string_view, N>& keys, ReadField&& read_field) {
  static_assert(N <= 32);
  uint32_t seen = 0;
  auto r = json::read_record(
      v, record_name, N, [&](std::string_view key) { return key_index(key, keys); },
      [&](size_t index, const json::Json& value) -> json::ReadResult<void> {
        seen |= uint32_t{1} << index;
        return read_field(index, value);
      });
  if (!r) return tl::unexpected(std::move(r.error()));
  return seen;
}

// Fails with serde's words when a required field was not seen.
template <size_t N>
json::ReadResult<void> require(uint32_t seen, const std::array<std::string_view, N>& keys, size_t index) {
  if ((seen & (uint32_t{1} << index)) != 0) return {};
  return json::read_fail("missing field `" + std::string(keys[index]) + "`");
}

// Non-null readers whose absent value is a default: null fails the read.
inline json::ReadResult<void> read_text_into(std::string& out, const json::Json& v) {
  return json::assign(out, json::read_text(v));
}
inline json::ReadResult<void> read_i64_into(int64_t& out, const json::Json& v) {
  return json::assign(out, json::read_i64(v));
}
inline json::ReadResult<void> read_f64_into(double& out, const json::Json& v) {
  return json::assign(out, json::read_f64(v));
}

}  // namespace quillmar::dxtrade::detail
