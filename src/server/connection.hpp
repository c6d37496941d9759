#pragma once
// One HTTP/1.1 connection with keep-alive, over any Beast stream (a TCP stream in the server, an
// in-memory stream in tests). The connection runs on a strand of its own; its slot is how the
// server's shutdown reaches it.

#include "server/cors.hpp"
#include "server/http.hpp"
#include "server/router.hpp"
#include "state/app_state.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

namespace plovex::server {

namespace asio = boost::asio;

inline constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// The most a body read asks the socket for at once.
inline constexpr std::size_t kBodyReadSize = 64 * 1024;

// Touched only on the connection's strand.
struct ConnectionSlot {
  explicit ConnectionSlot(asio::any_io_executor ex) : strand(std::move(ex)) {}
  asio::any_io_executor strand;
  bool idle = false;            // waiting for the next request
  bool stopping = false;        // finish the request under way, then close
  std::function<void()> close;  // closes the stream; empty once the connection has ended
};

// Asks the connection to end: at once when it is idle, else after the reply under way. Callable
// from any thread.
inline void request_close(const std::shared_ptr<ConnectionSlot>& slot) {
  asio::post(slot->strand, [slot] {
    slot->stopping = true;
    if (slot->idle && slot->close) slot->close();
  });
}

namespace detail {

// A header the client cannot have meant: answered 400 (431 for an oversized header), then closed.
inline bool is_malformed_request(beast::error_code ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_more;
}

inline bool expects_continue(const Request& header) {
  const auto it = header.find(http::field::expect);
  if (it == header.end()) return false;
  const auto v = it->value();
  return v.size() == 12 && beast::iequals(v, "100-continue");
}

// Closes after the last reply. On TCP the sending side is shut first and what the client still
// sends is read away for a moment, so that unread request bytes do not reset the connection
// before the client has read the reply.
template <class Stream>
asio::awaitable<void> close_stream(Stream& stream) {
  auto& lowest = beast::get_lowest_layer(stream);
  if constexpr (std::is_same_v<std::decay_t<decltype(lowest)>, beast::tcp_stream>) {
    beast::error_code ec;
    lowest.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (!ec) {
      lowest.expires_after(std::chrono::seconds(1));
      char sink[16 * 1024];
      for (std::size_t total = 0; total < 4 * kBodyLimit;) {
        auto [rec, n] = co_await lowest.async_read_some(asio::buffer(sink),
                                                        asio::as_tuple(asio::use_awaitable));
        if (rec) break;
        total += n;
      }
    }
  }
  beast::close_socket(lowest);
}

// Reads the rest of the body. A flat buffer reads no more at a time than its free room (at least
// 512 bytes), so it grows for the body, up to kBodyReadSize, and gives the room back afterwards.
template <class Stream>
asio::awaitable<beast::error_code> read_body(Stream& stream, beast::flat_buffer& buffer,
                                             http::request_parser<http::string_body>& parser) {
  const std::uint64_t rest = parser.content_length_remaining().value_or(kBodyReadSize);
  buffer.reserve(buffer.size() +
                 static_cast<std::size_t>(std::min<std::uint64_t>(rest, kBodyReadSize)));
  auto [ec, n] =
      co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  buffer.shrink_to_fit();
  co_return ec;
}

}  // namespace detail

// Serves requests until the client closes, a request asks to close, an error occurs or the slot
// asks to stop. `token` is held for the connection's life (the server waits for every token).
template <class Stream>
asio::awaitable<void> serve_connection(Stream stream, SharedState state,
                                       std::shared_ptr<ConnectionSlot> slot,
                                       std::shared_ptr<void> token) {
  slot->close = [&stream] { beast::close_socket(beast::get_lowest_layer(stream)); };
  beast::flat_buffer buffer;
  for (;;) {
    if (slot->stopping) break;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the limit is the route's business, once the header is known
    slot->idle = true;
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser,
                                                    asio::as_tuple(asio::use_awaitable));
    slot->idle = false;
    if (ec) {
      if (detail::is_malformed_request(ec)) {
        const auto status = ec == http::error::header_limit
                                ? http::status::request_header_fields_too_large
                                : http::status::bad_request;
        Response bad{status, 11};
        add_cors_headers(bad);  // every reply carries the CORS headers, this one too
        finish_response(bad, false);
        bad.keep_alive(false);
        co_await http::async_write(stream, bad, asio::as_tuple(asio::use_awaitable));
        co_await detail::close_stream(stream);
      }
      break;
    }

    bool close_after = !parser.get().keep_alive();
    Response res;
    const auto length = parser.content_length();
    if (reads_print_body(parser.get())) {
      if (length && *length > kBodyLimit) {
        res = body_failure_response(parser.get(), http::error::body_limit);
        close_after = true;
      } else {
        if (!parser.is_done() && detail::expects_continue(parser.get())) {
          http::response<http::empty_body> go_on{http::status::continue_, 11};
          co_await http::async_write(stream, go_on, asio::as_tuple(asio::use_awaitable));
        }
        parser.body_limit(kBodyLimit);
        const beast::error_code bec = co_await detail::read_body(stream, buffer, parser);
        if (bec) {
          res = body_failure_response(parser.get(), bec);
          close_after = true;
        } else {
          Request req = parser.release();
          res = co_await handle_request(state, std::move(req));
        }
      }
    } else {
      // Other routes ignore the body; read it only to keep the connection in step.
      if (!parser.is_done()) {
        if ((length && *length > kBodyLimit) || detail::expects_continue(parser.get())) {
          close_after = true;
        } else {
          parser.body_limit(kBodyLimit);
          const beast::error_code bec = co_await detail::read_body(stream, buffer, parser);
          if (bec) close_after = true;
        }
      }
      Request req{parser.get().base()};
      res = co_await handle_request(state, std::move(req));
    }

    if (slot->stopping) close_after = true;
    res.keep_alive(!close_after);
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (wec) break;
    if (close_after) {
      co_await detail::close_stream(stream);
      break;
    }
  }
  slot->close = nullptr;
  beast::close_socket(beast::get_lowest_layer(stream));
}

}  // namespace plovex::server
