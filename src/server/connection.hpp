#pragma once
// One HTTP/1.1 connection with keep-alive, over any Beast stream (a TCP stream in the server, an
// in-memory stream in tests). The connection runs on one thread at a time (a connection loop of
// the run time, or a strand); its slot is how the server's shutdown reaches it.

#include "common/ascii.hpp"
#include "runtime/runtime.hpp"
#include "server/cors.hpp"
#include "server/http.hpp"
#include "server/router.hpp"
#include "server/timeouts.hpp"
#include "state/app_state.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace plovex::server {

namespace asio = boost::asio;

inline constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// The most a body read asks the socket for at once.
inline constexpr std::size_t kBodyReadSize = 64 * 1024;
// The connection's buffer: a header and what arrives with it.
inline constexpr std::size_t kConnectionBufferLimit = kHeaderLimit + kBodyReadSize;
inline constexpr std::size_t kChunkedBufferLimit = kHeaderLimit - 1;
inline constexpr std::size_t kFirstReadSize = 4096;

// Touched only on the connection's executor.
struct ConnectionSlot {
  using Clock = std::chrono::steady_clock;
  explicit ConnectionSlot(asio::any_io_executor ex, ConnectionTimeouts t = {})
      : executor(ex), timeouts(t), watchdog(ex) {}
  asio::any_io_executor executor;
  ConnectionTimeouts timeouts;
  bool idle = false;            // waiting for the next request
  bool stopping = false;        // finish the request under way, then close
  std::function<void()> close;  // closes the stream; empty once the connection has ended
  // The connection is closed when this passes; max while a handler runs.
  Clock::time_point deadline = Clock::time_point::max();
  asio::steady_timer watchdog;
};

// Asks the connection to end: at once when it is idle, else after the reply under way. Callable
// from any thread.
inline void request_close(const std::shared_ptr<ConnectionSlot>& slot) {
  asio::post(slot->executor, [slot] {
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

// A chunked body whose extensions or trailer overran what is left of the header limit.
inline bool is_framing_overflow(beast::error_code ec) {
  return ec == http::error::header_limit || ec == http::error::buffer_overflow;
}

// A transfer coding other than chunked last leaves the body's end unknown; an HTTP/1.0 request has
// no transfer codings at all, so one that names any is framed faultily (even with a length).
inline bool has_unknown_framing(const http::request_parser<http::string_body>& parser) {
  return parser.get().count(http::field::transfer_encoding) != 0 &&
         (!parser.chunked() || parser.get().version() < 11);
}

// Only an HTTP/1.1 request can expect 100 Continue: an HTTP/1.0 client gets no interim reply and
// sends its body without waiting, so its expectation is ignored.
inline bool expects_continue(const Request& header) {
  if (header.version() < 11) return false;
  const auto it = header.find(http::field::expect);
  if (it == header.end()) return false;
  const auto v = it->value();
  return v.size() == 12 && ascii_iequals(v, "100-continue");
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

// Closes the connection once its deadline has passed. Wakes at least every shortest time-out, so
// that a deadline moved earlier is still kept.
inline asio::awaitable<void> watch_deadline(std::shared_ptr<ConnectionSlot> slot) {
  using Clock = ConnectionSlot::Clock;
  for (;;) {
    if (!slot->close) co_return;
    const auto now = Clock::now();
    if (slot->deadline <= now) {
      slot->close();
      co_return;
    }
    const auto recheck = now + slot->timeouts.shortest();
    slot->watchdog.expires_at(std::min(slot->deadline, recheck));
    auto [ec] = co_await slot->watchdog.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted && !slot->close) co_return;
  }
}

inline void extend_deadline(ConnectionSlot& slot, std::chrono::milliseconds by) {
  slot.deadline = ConnectionSlot::Clock::now() + by;
}

// Reads the first bytes of the next request into the buffer.
template <class Stream>
asio::awaitable<beast::error_code> read_first_bytes(Stream& stream, beast::flat_buffer& buffer) {
  const std::size_t room = beast::read_size(buffer, 65536);
  if (room == 0) co_return http::error::buffer_overflow;
  auto [ec, n] =
      co_await stream.async_read_some(buffer.prepare(room), asio::as_tuple(asio::use_awaitable));
  buffer.commit(n);
  co_return ec;
}

// The bytes of the fields after the first `header_fields`: the trailer of a chunked body.
inline std::size_t trailer_bytes(const Request& message, std::size_t header_fields) {
  std::size_t bytes = 0;
  std::size_t i = 0;
  for (const auto& f : message) {
    if (i++ >= header_fields) bytes += f.name_string().size() + f.value().size() + 4;
  }
  return bytes;
}

// Reads the rest of a chunked body through the parser, which grows the body by what each chunk
// brings, closing the connection when it makes no progress for the body's time-out. A flat buffer
// reads no more at a time than its free room (at least 512 bytes), so it grows for the body, up to
// kBodyReadSize, and gives the room back afterwards. A chunked body's extensions and trailer count
// against `framing_room`, what the header left of its limit.
template <class Stream>
asio::awaitable<beast::error_code> read_body(Stream& stream, beast::flat_buffer& buffer,
                                             http::request_parser<http::string_body>& parser,
                                             ConnectionSlot& slot, std::size_t framing_room) {
  // A trailer is parsed only when it is whole in the buffer, and a field value must stay under
  // 64 KiB, so the buffer of a chunked body holds less than that.
  buffer.max_size(kChunkedBufferLimit);
  buffer.reserve(std::min(buffer.max_size(), buffer.size() + kBodyReadSize));
  std::size_t framing = 0;
  auto on_chunk = [&](std::uint64_t, std::string_view extensions, beast::error_code& ec) {
    framing += extensions.size();
    if (framing > framing_room) ec = http::error::header_limit;
  };
  parser.on_chunk_header(on_chunk);
  const std::size_t header_fields =
      static_cast<std::size_t>(std::distance(parser.get().begin(), parser.get().end()));
  beast::error_code ec;
  while (!ec && !parser.is_done()) {
    extend_deadline(slot, slot.timeouts.body);
    auto [rec, n] =
        co_await http::async_read_some(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    ec = rec;
  }
  if (!ec && framing + trailer_bytes(parser.get(), header_fields) > framing_room) {
    ec = http::error::header_limit;
  }
  buffer.max_size(kConnectionBufferLimit);
  buffer.shrink_to_fit();
  co_return ec;
}

// Reads a body of a declared length straight into one string, taking first what the header's
// read brought along: no copy through the parser. The string grows as the bytes arrive, doubling
// when full from the room of a usual request up to the declared length, so that it holds at most
// twice what arrived (or that room): a declared length is a limit, never an allocation. Closes the
// connection when a read makes no progress for the body's time-out; the end of the stream before
// the last byte is the parser's partial_message, as for any other body.
template <class Stream>
asio::awaitable<beast::error_code> read_sized_body(Stream& stream, beast::flat_buffer& buffer,
                                                   std::string& body, std::size_t length,
                                                   ConnectionSlot& slot) {
  const auto room_after = [length](std::size_t got) {
    return std::min(length, std::max(2 * got, kFirstReadSize));
  };
  std::size_t got = std::min(length, buffer.size());
  body.resize(room_after(got));
  asio::buffer_copy(asio::buffer(body.data(), got), buffer.data());
  buffer.consume(got);
  while (got < length) {
    if (got == body.size()) body.resize(room_after(got));
    extend_deadline(slot, slot.timeouts.body);
    auto [ec, n] = co_await stream.async_read_some(
        asio::buffer(body.data() + got, body.size() - got), asio::as_tuple(asio::use_awaitable));
    got += n;
    if (ec) {
      body.resize(got);
      co_return ec == asio::error::eof ? beast::error_code(http::error::partial_message) : ec;
    }
  }
  co_return beast::error_code{};
}

// What became of a request's body.
struct BodyOutcome {
  // Why the body is not whole: a read failure, or body_limit for a declared length over the limit.
  beast::error_code ec;
  bool unread = false;  // left on the wire, as a body the route ignores and the client holds back
};

// Reads the request's body, if it has one, into the parser's message, at most kBodyLimit bytes.
// `wanted`: the route reads it, so a client that expects 100 Continue gets it first; a body the
// route ignores is read only when the client sends it without waiting, and then dropped.
template <class Stream>
asio::awaitable<BodyOutcome> read_request_body(Stream& stream, beast::flat_buffer& buffer,
                                               http::request_parser<http::string_body>& parser,
                                               ConnectionSlot& slot, std::size_t framing_room,
                                               bool wanted) {
  if (parser.is_done()) co_return BodyOutcome{};
  if (const auto length = parser.content_length(); length && *length > kBodyLimit) {
    co_return BodyOutcome{http::error::body_limit, true};
  }
  if (expects_continue(parser.get())) {
    if (!wanted) co_return BodyOutcome{{}, true};
    http::response<http::empty_body> go_on{http::status::continue_, 11};
    extend_deadline(slot, slot.timeouts.body);
    co_await http::async_write(stream, go_on, asio::as_tuple(asio::use_awaitable));
  }
  beast::error_code ec;
  if (const auto length = parser.content_length()) {
    // The parser is done with this request: the body goes into its message. (The parser's own
    // body would reserve the declared length.)
    ec = co_await read_sized_body(stream, buffer, parser.get().body(),
                                  static_cast<std::size_t>(*length), slot);
  } else {
    parser.body_limit(kBodyLimit);
    ec = co_await read_body(stream, buffer, parser, slot, framing_room);
  }
  slot.deadline = ConnectionSlot::Clock::time_point::max();
  co_return BodyOutcome{ec, false};
}

// Writes a response: its header, made in `head`, and its body in one gathering write.
template <class Stream>
asio::awaitable<std::tuple<beast::error_code, std::size_t>> write_response(Stream& stream,
                                                                           const Response& res,
                                                                           std::string& head) {
  head.clear();
  append_response_head(head, res);
  const std::array<asio::const_buffer, 2> bytes{asio::buffer(head), asio::buffer(res.body())};
  co_return co_await asio::async_write(stream, bytes, asio::as_tuple(asio::use_awaitable));
}

// Answers a request whose framing cannot be trusted, then closes.
template <class Stream>
asio::awaitable<void> reject(Stream& stream, ConnectionSlot& slot, http::status status) {
  Response bad{status, 11};
  add_cors_headers(bad);  // every reply carries the CORS headers, this one too
  finish_response(bad, false);
  bad.keep_alive(false);
  extend_deadline(slot, slot.timeouts.body);
  std::string head;
  co_await write_response(stream, bad, head);
  co_await close_stream(stream);
}

}  // namespace detail

// Serves requests until the client closes, a request asks to close, an error occurs or the slot
// asks to stop. `token` is held for the connection's life (the server waits for every token).
template <class Stream>
asio::awaitable<void> serve_connection(Stream stream, SharedState state,
                                       std::shared_ptr<ConnectionSlot> slot,
                                       std::shared_ptr<void> token) {
  slot->close = [&stream] { beast::close_socket(beast::get_lowest_layer(stream)); };
  detail::extend_deadline(*slot, slot->timeouts.header);
  runtime::spawn_detached(co_await asio::this_coro::executor, detail::watch_deadline(slot),
                          "HTTP connection deadline");
  // Holds a header and what arrives with it, never more: a body is taken out as it is parsed.
  beast::flat_buffer buffer(kConnectionBufferLimit);
  // Room for a whole request of the usual size in the first read (an empty buffer reads 512).
  buffer.reserve(kFirstReadSize);
  std::string head;  // the reply's header, kept for the next reply
  for (bool first = true;; first = false) {
    if (slot->stopping) break;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the limit is the route's business, once the header is known
    slot->idle = true;
    if (buffer.size() == 0) {
      // A kept-alive connection waits for the next request's first byte for the idle time-out.
      if (!first) detail::extend_deadline(*slot, slot->timeouts.idle);
      if (auto ec = co_await detail::read_first_bytes(stream, buffer); ec) break;
    }
    if (!first) detail::extend_deadline(*slot, slot->timeouts.header);
    auto [ec, header_size] = co_await http::async_read_header(stream, buffer, parser,
                                                              asio::as_tuple(asio::use_awaitable));
    slot->idle = false;
    slot->deadline = ConnectionSlot::Clock::time_point::max();
    if (ec) {
      if (detail::is_malformed_request(ec)) {
        co_await detail::reject(stream, *slot,
                                ec == http::error::header_limit
                                    ? http::status::request_header_fields_too_large
                                    : http::status::bad_request);
      }
      break;
    }
    if (detail::has_unknown_framing(parser)) {
      co_await detail::reject(stream, *slot, http::status::bad_request);
      break;
    }
    const std::size_t framing_room =
        kHeaderLimit - std::min<std::size_t>(header_size, kHeaderLimit);

    const bool print = reads_print_body(parser.get());
    const auto body =
        co_await detail::read_request_body(stream, buffer, parser, *slot, framing_room, print);
    if (detail::is_framing_overflow(body.ec)) {
      co_await detail::reject(stream, *slot, http::status::request_header_fields_too_large);
      break;
    }
    bool close_after = !parser.get().keep_alive() || body.ec || body.unread;
    Response res;
    if (!print) {
      // Other routes ignore the body, read only to keep the connection in step.
      res = co_await handle_request(state, Request{std::move(parser.get().base())});
    } else if (body.ec) {
      res = body_failure_response(parser.get(), body.ec);
    } else {
      res = co_await handle_request(state, parser.release());
    }

    if (slot->stopping) close_after = true;
    res.keep_alive(!close_after);
    detail::extend_deadline(*slot, slot->timeouts.body);
    auto [wec, wn] = co_await detail::write_response(stream, res, head);
    if (wec) break;
    if (close_after) {
      co_await detail::close_stream(stream);
      break;
    }
  }
  slot->close = nullptr;
  slot->watchdog.cancel();
  beast::close_socket(beast::get_lowest_layer(stream));
}

}  // namespace plovex::server
