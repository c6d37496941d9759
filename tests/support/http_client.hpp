/*
 * Blocking HTTP/1.1 helpers that tests use to reach a server on the loopback address. HttpClient
 * owns its own io_context and one connection, writes each request with Beast and parses the reply
 * into an HttpReply of status, headers and body. The read buffer is kept between calls, so bytes
 * that arrive past one reply are read as the start of the next. http_call and post_print open a
 * fresh client for every call, while connects only checks whether the port accepts.
 */
#pragma once
// A plain blocking HTTP/1.1 client for the server's component tests.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plovex::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  unsigned status = 0;
  HeaderList headers;  // in the order received
  std::string body;
};

// One connection to 127.0.0.1:port; requests go one after the other on it.
class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port) : stream_(io_) {
    stream_.expires_after(std::chrono::seconds(30));
    stream_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  }

  // Extra headers are inserted, not set, so a repeated name goes out twice. A length is computed
  // only when send_length is true and there is a body or the method is POST, so an empty POST
  // still carries Content-Length: 0. A false send_length lets a test send a body with no length.
  HttpReply request(http::verb method, const std::string& target, const HeaderList& headers = {},
                    const std::string& body = "", bool send_length = true) {
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) req.insert(name, value);
    req.body() = body;
    if (send_length && (!body.empty() || method == http::verb::post)) req.prepare_payload();
    stream_.expires_after(std::chrono::seconds(30));
    http::write(stream_, req);
    // A HEAD reply may state a length but carries no body, so the parser is told to skip the body.
    return read_reply(method == http::verb::head);
  }

  // Bodies above 16 * 1024 * 1024 = 16777216 bytes make the read throw. Called on its own, the
  // read is bound by the 30-second expiry last set on the stream.
  HttpReply read_reply(bool head = false) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    parser.skip(head);
    http::read(stream_, buffer_, parser);
    HttpReply out;
    out.status = parser.get().result_int();
    // Header names are kept as received, in wire order.
    for (const auto& f : parser.get()) {
      out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    out.body = parser.get().body();
    return out;
  }

  // Lets a test write raw bytes itself and then collect the answer with read_reply.
  beast::tcp_stream& stream() { return stream_; }

 private:
  asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

// Each call makes, uses and closes its own connection.
inline HttpReply http_call(std::uint16_t port, http::verb method, const std::string& target,
                           const HeaderList& headers = {}, const std::string& body = "") {
  HttpClient client(port);
  return client.request(method, target, headers, body);
}

inline HttpReply post_print(std::uint16_t port, const std::string& body) {
  return http_call(port, http::verb::post, "/print", {{"Content-Type", "application/json"}}, body);
}

// Whether a TCP connection to 127.0.0.1:port is accepted.
inline bool connects(std::uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  beast::error_code ec;
  // The error-code form of connect reports a refused connection as false instead of throwing.
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  return !ec;
}

}  // namespace plovex::test
