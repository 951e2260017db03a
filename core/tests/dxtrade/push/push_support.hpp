/*
 * Helpers for push tests that build dispatched messages from text and inspect them. dispatch_text
 * goes through read_ws_envelope, while dispatch_body builds the envelope directly from a type, a
 * body text and an account id. as<T> reads one alternative of a PushMessage. CapturedLines
 * redirects the stderr sink for its lifetime.
 */
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/push/dispatch.hpp"
#include "dxtrade/push/envelope.hpp"
#include "dxtrade/push/message.hpp"
#include "json/read.hpp"
#include "platform/stderr.hpp"

namespace quillmar::dxtrade::test {

inline json::Json J(std::string_view text) { return json::Json::parse(text); }

// Reads an envelope from text and dispatches it; a text that does not read is a test failure.
inline PushMessage dispatch_text(std::string_view text) {
  auto envelope = read_ws_envelope(text);
  EXPECT_TRUE(envelope.has_value()) << text;
  // After recording the failure, an Unhandled message is returned so the calling test can carry
  // on.
  if (!envelope) return msg::Unhandled{};
  return dispatch_push_message(std::move(*envelope));
}

inline PushMessage dispatch_body(std::string type, std::string_view body, json::Json account_id = nullptr) {
  // The body text is parsed with J, and the account id defaults to JSON null.
  return dispatch_push_message(WsEnvelope{std::move(type), std::move(account_id), J(body)});
}

template <class T>
const T& as(const PushMessage& m) {
  // When the alternative does not match, a static default T is returned after the failure is
  // recorded, so callers can keep reading fields through a valid reference.
  static const T empty{};
  EXPECT_TRUE(std::holds_alternative<T>(m)) << "variant index " << m.index();
  return std::holds_alternative<T>(m) ? std::get<T>(m) : empty;
}

// Collects diagnostic lines for the life of the object.
class CapturedLines {
 public:
  CapturedLines() {
    // The sink lambda captures this, which is why copying is deleted below.
    platform::set_stderr_sink_for_tests([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // Resets the sink to empty on destruction, so lines after this object is gone are no longer
  // collected.
  ~CapturedLines() { platform::set_stderr_sink_for_tests({}); }
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace quillmar::dxtrade::test
