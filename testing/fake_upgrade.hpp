#pragma once

#include <functional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace quillmar::testing {

// A WebSocket upgrade request that the fake platform's HTTP side hands to its WebSocket side:
// the accepted connection, the parsed upgrade request and any bytes read past it.
struct UpgradeRequest {
  boost::asio::ip::tcp::socket socket;
  boost::beast::http::request<boost::beast::http::string_body> request;
  boost::beast::flat_buffer buffer;
};

// Called on the connection's own server thread; it may block until the connection ends.
using UpgradeHandler = std::function<void(UpgradeRequest)>;

}  // namespace quillmar::testing
