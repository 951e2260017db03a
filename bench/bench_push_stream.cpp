// The push reader's hot path: reading text frames off the WebSocket (one async read kept pending,
// driven by run_for) and turning them into broker events. A local server thread writes frames as
// fast as the client takes them.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include "dxtrade/push/connection.hpp"
#include "dxtrade/push/events.hpp"
#include "net/ws_client.hpp"
#include "testing/fake_push.hpp"

namespace {

using namespace quillmar;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Five quotes whose bid and ask step by 1 per symbol, wrapped by the test helpers into an envelope
// and a frame. The null account becomes JSON null.
std::string quote_frame() {
  nlohmann::json quotes = nlohmann::json::array();
  for (int i = 0; i < 5; ++i) {
    quotes.push_back({{"symbol", "SYM" + std::to_string(i)}, {"bid", 100.25 + i}, {"ask", 100.5 + i}, {"date", 1700000000000}});
  }
  return testing::push_frame(testing::push_envelope("QUOTE", nullptr, quotes));
}

// Ten orders of one shape, differing only in orderId and orderCode.
std::string orders_frame() {
  nlohmann::json orders = nlohmann::json::array();
  for (int i = 0; i < 10; ++i) {
    orders.push_back({{"orderId", std::to_string(1000 + i)},
                      {"orderCode", "OC" + std::to_string(i)},
                      {"account", "ACC-1"},
                      {"instrument", "AAPL"},
                      {"status", "WORKING"},
                      {"side", "BUY"},
                      {"type", "LIMIT"},
                      {"quantity", 100},
                      {"limitPrice", 187.25},
                      {"version", 3}});
  }
  return testing::push_frame(testing::push_envelope("ORDERS", "ACC-1", orders));
}

// Writes `frame` until the client goes away.
class FrameServer {
 public:
  // Binding to port 0 lets the system pick a free port, which is read back for the client.
  explicit FrameServer(std::string frame) : frame_(std::move(frame)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // The thread accepts exactly one connection and completes the WebSocket handshake. It then
    // writes text frames until a write fails. Exceptions are swallowed so a failed accept or
    // handshake ends the thread instead of terminating the program.
    thread_ = std::thread([this] {
      try {
        tcp::socket socket(ioc_);
        acceptor_.accept(socket);
        beast::websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        ws.text(true);
        beast::error_code ec;
        while (!ec) ws.write(asio::buffer(frame_), ec);
      } catch (...) {
      }
    });
  }
  // The join waits for the write loop to end, which only a failed write does.
  ~FrameServer() { thread_.join(); }
  unsigned short port() const { return port_; }

 private:
  std::string frame_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  unsigned short port_ = 0;
  std::thread thread_;
};

// Connects a client to the local server and wraps it in a PushSocket. Each iteration then reads
// one message and decodes it into events.
void run(benchmark::State& state, const std::string& frame) {
  FrameServer server(frame);
  std::string authority = "127.0.0.1:" + std::to_string(server.port());
  auto request = net::build_ws_request("ws://" + authority + "/", authority, {});
  auto client = net::WsClient::connect(*request);
  if (!client) {
    state.SkipWithError("connect failed");
    return;
  }
  dxtrade::PushSocket socket(std::move(*client));
  // A stalled server then fails a read after five seconds instead of hanging the benchmark.
  socket.set_read_timeout(std::chrono::seconds(5));
  size_t events = 0;
  for (auto _ : state) {
    net::WsMessage m = socket.read();
    // Any non-text result, such as a timeout or a close, stops the run with an error.
    if (m.kind != net::WsMessageKind::Text) {
      state.SkipWithError("read failed");
      break;
    }
    for (auto& message : socket.decode(m.data).messages) {
      events += dxtrade::push_message_to_events(std::move(message)).size();
    }
  }
  // Closing must come before the server is destroyed: it ends the server's write loop, and the
  // destructor's join waits for that.
  socket.close();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
  // Guards against dividing by zero when the run stopped before any iteration.
  state.counters["events_per_frame"] = state.iterations() ? static_cast<double>(events) / state.iterations() : 0;
}

void BM_ReadQuoteFrames(benchmark::State& state) { run(state, quote_frame()); }
void BM_ReadOrderFrames(benchmark::State& state) { run(state, orders_frame()); }

BENCHMARK(BM_ReadQuoteFrames);
BENCHMARK(BM_ReadOrderFrames);

}  // namespace

BENCHMARK_MAIN();
