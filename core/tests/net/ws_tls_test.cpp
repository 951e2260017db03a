/*
 * Checks that WsClient's TLS path checks both the certificate chain and the host name. It uses a
 * fresh self-signed certificate for "localhost" made with OpenSSL and a one-shot TLS WebSocket
 * server. Each case starts its own server, and trust comes only from options.extra_ca_pem.
 * Connecting by IP to a certificate that names localhost must fail even when it is trusted.
 */
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "net/ws_client.hpp"

namespace quillmar::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct TestCert {
  std::string cert_pem;
  std::string key_pem;
};

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // BIO_get_mem_data returns the length and points data into the BIO's own buffer, so the string
  // copies it before the BIO is freed.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

// A self-signed certificate for `dns_name`, made fresh for the test.
TestCert make_cert(const std::string& dns_name) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  // The version field is zero-based, so 2 means X.509 v3, the version that carries extensions such
  // as subjectAltName.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
  // Valid from one hour ago to 24 hours ahead, so small clock differences do not make it not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 24 * 3600);
  X509_set_pubkey(x.get(), key.get());
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(dns_name.c_str()), -1,
                             -1, 0);
  // Issuer equal to subject makes the certificate self-signed.
  X509_set_issuer_name(x.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Both issuer and subject are x, so the extension is built in the context of this certificate.
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  // Host-name checking matches against this subjectAltName DNS entry.
  std::string san = "DNS:" + dns_name;
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  X509_add_ext(x.get(), ext, -1);
  X509_EXTENSION_free(ext);
  // Signed with its own key, completing the self-signature.
  X509_sign(x.get(), key.get(), EVP_sha256());

  TestCert out;
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(cert_bio.get(), x.get());
  out.cert_pem = bio_text(cert_bio.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new(BIO_s_mem()), BIO_free);
  // The null cipher arguments write the private key unencrypted.
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = bio_text(key_bio.get());
  return out;
}

// One TLS WebSocket connection on 127.0.0.1: sends "hello" after the handshake.
class TlsPushServer {
 public:
  // Serves exactly one connection: TLS handshake, WebSocket accept, one "hello" text frame, then a
  // read that keeps the connection up until the client closes or the socket fails.
  explicit TlsPushServer(const TestCert& cert) : ctx_(asio::ssl::context::tls_server) {
    ctx_.use_certificate_chain(asio::buffer(cert.cert_pem));
    ctx_.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      try {
        tcp::socket socket(ioc_);
        acceptor_.accept(socket);
        beast::websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), ctx_);
        beast::error_code ec;
        ws.next_layer().handshake(asio::ssl::stream_base::server, ec);
        // On a failed handshake (an untrusted or mismatched case) the thread just ends.
        if (ec) return;
        ws.accept(ec);
        if (ec) return;
        ws.text(true);
        ws.write(asio::buffer(std::string("hello")), ec);
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
      } catch (...) {
      }
    });
  }
  ~TlsPushServer() {
    beast::error_code ec;
    acceptor_.close(ec);
    // Waits for the one-connection thread to finish.
    thread_.join();
  }
  unsigned short port() const { return port_; }

 private:
  asio::io_context ioc_;
  asio::ssl::context ctx_;
  tcp::acceptor acceptor_{ioc_};
  unsigned short port_ = 0;
  std::thread thread_;
};

TEST(WsClientTls, VerifiesTheCertificateAndTheHostName) {
  // One certificate naming "localhost" serves every case.
  const TestCert cert = make_cert("localhost");
  struct Case {
    std::string name;
    std::string host;
    bool trust;
    bool connects;
  };
  const std::vector<Case> cases = {
      {"trusted, matching name", "localhost", true, true},
      {"untrusted certificate", "localhost", false, false},
      {"trusted, other name", "127.0.0.1", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsPushServer server(cert);
    std::string authority = c.host + ":" + std::to_string(server.port());
    auto request = build_ws_request("wss://" + authority + "/client/connector", authority, {{"Cookie", "s=1"}});
    ASSERT_TRUE(request.has_value());
    WsOptions options;
    // Only trusted cases add this certificate as a CA; otherwise nothing is added for it.
    if (c.trust) options.extra_ca_pem = cert.cert_pem;
    options.connect_timeout = std::chrono::seconds(10);
    auto client = WsClient::connect(*request, options);
    // On an unexpected failure, the client's error text is shown.
    ASSERT_EQ(client.has_value(), c.connects) << (client ? "" : client.error().message);
    if (client) {
      client->set_read_timeout(std::chrono::seconds(10));
      auto m = client->read();
      EXPECT_EQ(m.kind, WsMessageKind::Text);
      EXPECT_EQ(m.data, "hello");
      client->close();
    }
  }
}

}  // namespace
}  // namespace quillmar::net
