#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "dxtrade/broker.hpp"
#include "testing/captured_lines.hpp"
#include "testing/fake_dxtrade.hpp"

namespace quillmar::dxtrade {

// A session on a fake platform under "/dx", built without a connect.
class BrokerFixture : public ::testing::Test {
 protected:
  testing::FakeDxTrade fake{{.prefix = "/dx"}};
  std::shared_ptr<net::HttpAgent> agent = std::make_shared<net::HttpAgent>();
  SharedCookieJar jar = make_shared_cookie_jar({{"JSESSIONID", "j1"}});
  std::shared_ptr<SharedAccountId> account = std::make_shared<SharedAccountId>(std::string("ACC-1"));

  std::unique_ptr<DxTradeBroker> make(std::optional<std::string> route = std::string("SMART"),
                                      std::string tracking = "trk-1", std::optional<std::string> base = std::nullopt,
                                      std::shared_ptr<net::HttpAgent> with_agent = nullptr) {
    return std::make_unique<DxTradeBroker>(base.value_or(fake.base_url()), "csrf-1", std::move(tracking),
                                           std::move(route), with_agent ? with_agent : agent, jar, account, false);
  }

  // A base URL where nothing listens.
  static std::string dead_base_url() {
    testing::FakeDxTrade gone({.prefix = "/dx"});
    return gone.base_url();
  }

  // The header lines a request carried, without those the client adds to frame it.
  static HeaderList sent_headers(const testing::RecordedRequest& r) {
    HeaderList out;
    for (const auto& h : r.headers) {
      if (h.first != "Host" && h.first != "User-Agent" && h.first != "Content-Length") out.push_back(h);
    }
    return out;
  }

  // The request id's random number (1000..9999) replaced by NNNN, for golden comparisons.
  static std::string mask_request_id(std::string body) {
    const std::string marker = "\"gwt-uid-";
    for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
      size_t digits = at + marker.size();
      if (digits + 5 > body.size() || body[digits] < '1' || body[digits] > '9' || body[digits + 4] != '-') continue;
      bool all_digits = true;
      for (size_t i = digits; i < digits + 4; ++i) all_digits = all_digits && body[i] >= '0' && body[i] <= '9';
      if (all_digits) body.replace(digits, 4, "NNNN");
    }
    return body;
  }

  // 8-4-4-4-12 lower-case hex with the version-4 and variant bits.
  static bool is_uuid_v4(std::string_view u) {
    if (u.size() != 36) return false;
    for (size_t i = 0; i < u.size(); ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (u[i] == '-')) return false;
      if (!dash && !((u[i] >= '0' && u[i] <= '9') || (u[i] >= 'a' && u[i] <= 'f'))) return false;
    }
    return u[14] == '4' && std::string_view("89ab").find(u[19]) != std::string_view::npos;
  }
};

}  // namespace quillmar::dxtrade
