/*
 * Runs serve_connection over in-memory Beast test streams and compares everything the server wrote
 * with exact replies. Each case connects a fresh server end to the fixture's client stream,
 * preloads the client's bytes into it, and spawns the serving coroutine on the fixture's runtime.
 * start and finish split a case in two, so a test can act on the connection's slot or on the
 * shared state while a request is being served. reset_client must run before each row of a table
 * so that the previous row's output and its spent promise are not reused. The cases cover
 * keep-alive, HEAD, closing, body and header limits, 100-continue, malformed framing, time-outs
 * and stopping.
 */
#include "server/connection.hpp"

#include "support/eventually.hpp"
#include "support/pty_pair.hpp"
#include "support/sync_gate.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/beast/_experimental/test/stream.hpp>

#include <future>

namespace plovex::server {
namespace {

namespace asio = boost::asio;
using beast::test::stream;

// Serves one connection to its end, then fulfils the promise so that the test thread, which is not
// a runtime thread, can wait for it; the last argument of serve_connection is given as nullptr.
asio::awaitable<void> serve_then_signal(stream s, SharedState state,
                                        std::shared_ptr<ConnectionSlot> slot,
                                        std::promise<void>* done) {
  co_await serve_connection(std::move(s), std::move(state), std::move(slot), nullptr);
  done->set_value();
}

// One in-memory connection: the test writes the client's bytes and reads what the server wrote.
class Connection : public ::testing::Test {
 protected:
  // Serves the bytes, then the client's end closes its sending side.
  // A new client stream and completion, for the next case of a table.
  void reset_client() {
    // Swapping in a new stream drops the old one together with everything it received, so finish
    // returns only this case's output; the promise is replaced because the future of a promise can
    // be taken only once.
    stream fresh(rt_.context());
    std::swap(client_, fresh);
    done_ = std::promise<void>();
  }
  // Runs a whole case in one call. By default the client's sending side closes after the bytes, so
  // a keep-alive connection ends on end of stream instead of waiting out its idle time-out.
  std::string exchange(const std::string& bytes, bool close_input = true) {
    start(bytes, close_input);
    return finish();
  }
  // close_input: the server reads end of stream after the bytes.
  void start(const std::string& bytes, bool close_input = false, ConnectionTimeouts timeouts = {}) {
    // Connecting the two ends makes whatever the server writes show up in client_.str(), while the
    // appended bytes are what the server will read.
    stream server_end(rt_.context());
    server_end.connect(client_);
    server_end.append(bytes);
    if (close_input) server_end.close_remote();
    // Each case gets a new slot carrying its time-outs; the fixture keeps it in slot_ so that
    // tests can read idle and close or call request_close on it.
    slot_ = std::make_shared<ConnectionSlot>(rt_.executor(), timeouts);
    asio::co_spawn(rt_.executor(), serve_then_signal(std::move(server_end), state_, slot_, &done_),
                   asio::detached);
  }
  std::string finish() {
    auto fut = done_.get_future();
    // Waits for serve_then_signal to set the promise, then returns every byte the server wrote
    // into the client stream.
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    fut.get();
    return std::string(client_.str());
  }

  // The runtime is built with 1, and tests read the slot's fields by posting to its executor
  // rather than touching them from the test thread.
  runtime::Runtime rt_{1};
  // A default AppState names no printer, which is why every print in these tests that reaches the
  // handler is answered 503.
  SharedState state_ = make_shared_state(AppState{});
  stream client_{rt_.context()};
  std::shared_ptr<ConnectionSlot> slot_;
  std::promise<void> done_;
};

// The content-length of 68 is the byte count of the JSON body that follows the blank line.
const std::string kStatusReply =
    "HTTP/1.1 200 OK\r\n"
    "content-type: application/json\r\n"
    "vary: origin, access-control-request-method, access-control-request-headers\r\n"
    "access-control-allow-origin: *\r\n"
    "content-length: 68\r\n\r\n"
    R"({"port":7070,"printer":null,"printerConnected":false,"running":true})";

// Three pipelined requests on one connection get three replies in order. The OPTIONS preflight is
// answered 200 with allow-methods, allow-headers and an empty body, between two identical status
// replies.
TEST_F(Connection, KeepsTheConnectionAliveAcrossRequests) {
  const std::string out = exchange(
      "GET /status HTTP/1.1\r\nHost: x\r\n\r\n"
      "OPTIONS /print HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /status HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(out,
            kStatusReply +
                "HTTP/1.1 200 OK\r\n"
                "vary: origin, access-control-request-method, access-control-request-headers\r\n"
                "access-control-allow-methods: GET,POST,OPTIONS\r\n"
                "access-control-allow-headers: *\r\n"
                "access-control-allow-origin: *\r\n"
                "content-length: 0\r\n\r\n" +
                kStatusReply);
}

TEST_F(Connection, HeadGetsTheHeadersWithoutTheBody) {
  // The expected HEAD reply is the GET reply cut just after its blank line, so it still declares a
  // content-length of 68 while no body follows.
  const std::string out = exchange("HEAD /status HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(out, kStatusReply.substr(0, kStatusReply.find("\r\n\r\n") + 4));
}

TEST_F(Connection, ClosesWhenTheClientAsksTo) {
  // With close_input false, the only way the connection can end is on its own after the
  // Connection: close reply, so the second request must never be answered; the 404 also echoes
  // Connection: close.
  const std::string out = exchange(
      "GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
      "GET /status HTTP/1.1\r\nHost: x\r\n\r\n",
      false);
  EXPECT_EQ(out,
            "HTTP/1.1 404 Not Found\r\n"
            "vary: origin, access-control-request-method, access-control-request-headers\r\n"
            "access-control-allow-origin: *\r\n"
            "content-length: 0\r\n"
            "Connection: close\r\n\r\n");
}

// Extra header lines go in before Content-Length, which is always taken from the body's size.
std::string print_request(const std::string& body, const std::string& extra = "") {
  return "POST /print HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each chunk's size is written in hex, and a zero-size chunk with an empty trailer ends the body;
// for example, a 10-byte body with chunk 4 gives parts of 4, 4 and 2 bytes.
std::string chunked(const std::string& body, std::size_t chunk) {
  std::string out =
      "POST /print HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  for (std::size_t i = 0; i < body.size(); i += chunk) {
    const auto part = body.substr(i, chunk);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Pads a valid print body with spaces to exactly size bytes. The trailing whitespace keeps the
// JSON valid, so a body at the limit still reaches the handler; size must be at least 15 to keep
// the whole JSON text.
std::string padded_request(std::size_t size) {
  std::string body = R"({"data":"QQ=="})";
  body.resize(size, ' ');
  return body;
}

// The content-length of 56 is the length of the plain-text message at the end.
const std::string k413 =
    "HTTP/1.1 413 Payload Too Large\r\n"
    "content-type: text/plain; charset=utf-8\r\n"
    "vary: origin, access-control-request-method, access-control-request-headers\r\n"
    "access-control-allow-origin: *\r\n"
    "content-length: 56\r\n"
    "Connection: close\r\n\r\n"
    "Failed to buffer the request body: length limit exceeded";

// A body of exactly kBodyLimit bytes is accepted and reaches the handler, while one more byte
// gives 413 and closes the connection, whether the length is declared or the body is chunked. The
// 4096-byte chunks show the limit is counted across all chunks, not per chunk.
TEST_F(Connection, BodyLimitHoldsForDeclaredAndChunkedBodies) {
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
  };
  const Case cases[] = {
      {"declared, at the limit", print_request(padded_request(kBodyLimit)),
       "HTTP/1.1 503 Service Unavailable\r\n"},
      {"declared, one byte over", print_request(padded_request(kBodyLimit + 1)),
       "HTTP/1.1 413 Payload Too Large\r\n"},
      {"chunked, at the limit", chunked(padded_request(kBodyLimit), 100000),
       "HTTP/1.1 503 Service Unavailable\r\n"},
      {"chunked, one byte over", chunked(padded_request(kBodyLimit + 1), 100000),
       "HTTP/1.1 413 Payload Too Large\r\n"},
      {"chunked, one byte over in small chunks", chunked(padded_request(kBodyLimit + 1), 4096),
       "HTTP/1.1 413 Payload Too Large\r\n"},
  };
  for (const auto& c : cases) {
    reset_client();
    const std::string out = exchange(c.request);
    EXPECT_TRUE(out.starts_with(c.status_line)) << c.name << ": " << out.substr(0, 200);
    // Only the 413 replies are compared whole; the 503 ones just need the right status line.
    if (c.status_line.find("413") != std::string::npos) {
      EXPECT_EQ(out, k413) << c.name;
    }
  }
}

// The header, then the body as a connection reads it, into a parser that the test looks at.
asio::awaitable<void> read_one_body(stream& s, http::request_parser<http::string_body>& parser,
                                    ConnectionSlot& slot, bool wanted,
                                    std::promise<beast::error_code>* done) {
  // The buffer's maximum size is kConnectionBufferLimit, so a header larger than that makes
  // async_read_header fail.
  beast::flat_buffer buffer(kConnectionBufferLimit);
  auto [ec, n] =
      co_await http::async_read_header(s, buffer, parser, asio::as_tuple(asio::use_awaitable));
  if (!ec) {
    // Reads the body through detail::read_request_body with the slot and kHeaderLimit, the same
    // call a connection makes; wanted tells whether the route takes the body, and only the error
    // code of the result is kept.
    ec = (co_await detail::read_request_body(s, buffer, parser, slot, kHeaderLimit, wanted)).ec;
  }
  done->set_value(ec);
}

TEST_F(Connection, ADeclaredBodyTakesMemoryOnlyAsItsBytesArrive) {
  // A client declares the largest body and sends it in parts, holding after each: the body the
  // server holds never exceeds twice what arrived, or the room of a usual request.
  const std::string body = padded_request(kBodyLimit);
  // A print route, which takes the body, and an unknown route, which does not; memory must grow
  // only with the bytes that arrived in both cases.
  const std::pair<std::string, bool> cases[] = {
      {"POST /print HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n", true},
      {"POST /nowhere HTTP/1.1\r\nHost: x\r\n", false},
  };
  // Runs f on a runtime thread and blocks for its result, so the test reads the stream and the
  // parser without racing the coroutine; it must not be called from a runtime thread, or it would
  // wait on itself.
  const auto on_loop = [&](auto f) {
    std::promise<decltype(f())> result;
    asio::post(rt_.executor(), [&] { result.set_value(f()); });
    return result.get_future().get();
  };
  for (const auto& [head, wanted] : cases) {
    reset_client();
    stream server_end(rt_.context());
    server_end.connect(client_);
    http::request_parser<http::string_body> parser;
    parser.body_limit(boost::none);  // as the connection's: the limit is checked after the header
    ConnectionSlot slot(rt_.executor());
    std::promise<beast::error_code> done;
    asio::co_spawn(rt_.executor(), read_one_body(server_end, parser, slot, wanted, &done),
                   asio::detached);
    // Counts body bytes written so far; the header is not included.
    std::size_t sent = 0;
    // Sends the next part, then the body's capacity once the server has taken the part in.
    const auto send = [&](std::size_t n, std::string_view before = {}) {
      on_loop([&] {
        // On the first call the header and the first part go out together in one write.
        asio::write(client_, std::array{asio::buffer(before), asio::buffer(body.data() + sent, n)});
        return 0;
      });
      sent += n;
      // The server end holding no unread bytes means the coroutine has taken the part in, so the
      // capacity read next reflects it.
      EXPECT_TRUE(
          test::eventually([&] { return on_loop([&] { return server_end.str().empty(); }); }));
      return on_loop([&] { return parser.get().body().capacity(); });
    };
    const std::string header = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // After 9 bytes the bound is kFirstReadSize; after 50009 bytes it is the larger of 100018 and
    // kFirstReadSize, and so on for each part.
    for (const std::size_t part : {9u, 50000u, 300000u}) {
      const std::size_t held = send(part, sent == 0 ? std::string_view(header) : "");
      EXPECT_LE(held, std::max(2 * sent, kFirstReadSize)) << head << "after " << sent << " bytes";
    }
    // The rest completes the declared length, after which the read must end without error and the
    // body must match every byte sent.
    send(body.size() - sent);
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << head;
    const auto ec = result.get();
    EXPECT_FALSE(ec) << head << ec.message();
    EXPECT_TRUE(on_loop([&] { return parser.get().body() == body; })) << head;
  }
}

TEST_F(Connection, ABrokenChunkedBodyCannotBeBuffered) {
  // "zz" is not a hexadecimal chunk size, so the body cannot be buffered and the reply is a 400
  // whose text begins with the buffering prefix.
  const std::string out = exchange(
      "POST /print HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\nzz\r\n");
  EXPECT_TRUE(out.starts_with("HTTP/1.1 400 Bad Request\r\n")) << out;
  EXPECT_NE(out.find("\r\n\r\nFailed to buffer the request body: "), std::string::npos) << out;
}

TEST_F(Connection, NonJsonPrintIsRejectedWithoutReadingTheBodyLimit) {
  // 415 comes before the size check, as for any body.
  const std::string body(kBodyLimit + 10, 'x');
  const std::string out =
      exchange("POST /print HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 415 Unsupported Media Type\r\n")) << out;
  EXPECT_TRUE(out.ends_with("Expected request with `Content-Type: application/json`")) << out;
}

TEST_F(Connection, APrintBodyEndsAtItsDeclaredLength) {
  // The bytes after it are the next request; a body cut short cannot be buffered.
  const std::string body = R"({"data":"QQ=="})";
  const std::string unconfigured = R"({"error":"No printer configured","ok":false})";
  // Two pipelined 15-byte prints each get a 503, the second reply following directly after the
  // first one's body, which shows the first body stopped at its declared length.
  std::string out = exchange(print_request(body) + print_request(body));
  EXPECT_EQ(out.find("HTTP/1.1 503 "), 0u) << out;
  EXPECT_NE(out.find(unconfigured + "HTTP/1.1 503 "), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(unconfigured)) << out;
  reset_client();
  // Dropping the last three bytes makes end of stream arrive in the middle of the body.
  out = exchange(print_request(body).substr(0, print_request(body).size() - 3));
  EXPECT_TRUE(out.starts_with("HTTP/1.1 400 Bad Request\r\n")) << out;
  EXPECT_TRUE(out.ends_with("\r\n\r\nFailed to buffer the request body: partial message")) << out;
}

TEST_F(Connection, AnswersContinueBeforeReadingAPrintBody) {
  const std::string body = R"({"data":"QQ=="})";
  // Over HTTP/1.1 the interim 100 reply is written before the body is read, and the final reply
  // follows it directly.
  const std::string out = exchange(print_request(body, "Expect: 100-continue\r\n"));
  EXPECT_TRUE(out.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Service Unavailable\r\n"))
      << out;
}

TEST_F(Connection, AnHttp10RequestsExpectationIsIgnored) {
  // No interim reply to an HTTP/1.0 client, and its body, sent without waiting, is read as usual.
  const std::string body = R"({"data":"QQ=="})";
  const struct {
    const char* name;
    std::string request;
    std::string reply_start;
    const char* reply_end;
  } cases[] = {
      {"print",
       "POST /print HTTP/1.0\r\nContent-Type: application/json\r\n"
       "Expect: 100-continue\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body,
       "HTTP/1.0 503 Service Unavailable\r\n", R"("ok":false})"},
      {"a route that ignores the body",
       "POST /nowhere HTTP/1.0\r\nConnection: keep-alive\r\nExpect: 100-continue\r\n"
       "Content-Length: 5\r\n\r\nhello"
       "GET /status HTTP/1.0\r\n\r\n",
       "HTTP/1.0 404 Not Found\r\n", R"("running":true})"},
  };
  // No " 100 " may appear anywhere in the output. In the second case the ignored five-byte body is
  // skipped over, so the GET after it is parsed and answered on the kept-alive connection.
  for (const auto& c : cases) {
    reset_client();
    const std::string out = exchange(c.request);
    EXPECT_TRUE(out.starts_with(c.reply_start)) << c.name << ": " << out;
    EXPECT_TRUE(out.ends_with(c.reply_end)) << c.name << ": " << out;
    EXPECT_EQ(out.find(" 100 "), std::string::npos) << c.name << ": " << out;
  }
}

// A 400 carries no body and always asks for the connection to close.
const std::string k400 =
    "HTTP/1.1 400 Bad Request\r\n"
    "vary: origin, access-control-request-method, access-control-request-headers\r\n"
    "access-control-allow-origin: *\r\n"
    "content-length: 0\r\nConnection: close\r\n\r\n";

// close_input is false, so equality with k400 also shows that the connection closed by itself and
// never answered next.
TEST_F(Connection, AMalformedRequestOrAnUnknownTransferCodingGets400AndTheConnectionCloses) {
  // The bytes after the header are never taken as a request of their own.
  const std::string next = "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /print HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"a header line without a colon", "GET /status HTTP/1.1\r\nBad Header\r\n\r\n" + next},
      {"gzip", post + "Transfer-Encoding: gzip\r\n\r\n" + next},
      {"xchunked", post + "Transfer-Encoding: xchunked\r\n\r\n" + next},
      {"chunked, then gzip", post + "Transfer-Encoding: chunked, gzip\r\n\r\n" + next},
      {"gzip on another route", "GET /status HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n" + next},
      {"chunked in HTTP/1.0",
       "POST /print HTTP/1.0\r\nContent-Type: application/json\r\nConnection: keep-alive\r\n"
       "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n0\r\n\r\n" +
           next},
      {"chunked in HTTP/1.0 beside a length",
       "POST /nowhere HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 8\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           next},
  };
  for (const auto& [name, request] : cases) {
    reset_client();
    EXPECT_EQ(exchange(request, false), k400) << name;
  }
}

// Builds one chunk holding the print body, with extension appended to its hex size, followed by
// the zero chunk and then the trailer lines; header adds lines before the blank line that ends the
// header.
std::string chunked_with(const std::string& extension, const std::string& trailer,
                         const std::string& header = "") {
  const std::string body = R"({"data":"QQ=="})";
  char size[32];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return "POST /print HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n" +
         header + "\r\n" + std::string(size) + extension + "\r\n" + body + "\r\n0\r\n" + trailer +
         "\r\n";
}

TEST_F(Connection, ChunkExtensionsAndTrailersCountAgainstTheHeaderLimit) {
  // A single extension already longer than kHeaderLimit.
  const std::string big_ext = ";x=" + std::string(kHeaderLimit, 'e');
  const std::string half_trailer = "X-Trailer: " + std::string(40000, 't') + "\r\n";
  const std::string half_header = "X-Pad: " + std::string(30000, 'p') + "\r\n";
  const std::string huge_trailer = "X-Trailer: " + std::string(4 * 1024 * 1024, 't') + "\r\n";
  // 2000 extensions of 34 to 37 bytes each, 72890 bytes in all, none of them large by itself.
  std::string many_small;
  for (int i = 0; i < 2000; ++i)
    many_small += ";e" + std::to_string(i) + "=" + std::string(30, 'v');
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
  };
  // A 40000-byte trailer passes alone but fails beside a 30000-byte header line, so header,
  // extensions and trailers share one allowance; a 4 MiB trailer gets 431 rather than a read
  // failure.
  const Case cases[] = {
      {"small extension and trailer", chunked_with(";a=b", "X-T: 1\r\n"),
       "HTTP/1.1 503 Service Unavailable\r\n"},
      {"an extension over the limit", chunked_with(big_ext, ""),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"extensions over the limit together", chunked_with(many_small, ""),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"a header and a trailer each under the limit", chunked_with("", half_trailer),
       "HTTP/1.1 503 Service Unavailable\r\n"},
      {"a header and a trailer over the limit together",
       chunked_with("", half_trailer, half_header),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"a trailer far over the connection's buffer", chunked_with("", huge_trailer),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
  };
  for (const auto& c : cases) {
    reset_client();
    const std::string out = exchange(c.request);
    EXPECT_TRUE(out.starts_with(c.status_line)) << c.name << ": " << out.substr(0, 200);
    // A 431 must still carry the CORS header and close the connection.
    if (c.status_line.find("431") != std::string::npos) {
      EXPECT_NE(out.find("access-control-allow-origin: *\r\n"), std::string::npos) << c.name;
      EXPECT_TRUE(out.ends_with("Connection: close\r\n\r\n")) << c.name;
    }
  }
}

TEST_F(Connection, AStalledHeaderBodyOrIdleConnectionIsClosedAfterItsTimeOut) {
  using namespace std::chrono_literals;
  // Three 200 ms time-outs; with close_input false, the only thing that can end these connections
  // is a time-out.
  const ConnectionTimeouts quick{200ms, 200ms, 200ms};
  const std::string status = "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
  // The half body is the first 95 of the request's 100 bytes: an 85-byte header, then 10 of the 15
  // body bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"nothing sent", ""},
      {"half a header", "GET /status HTTP/1.1\r\nHost:"},
      {"half a body", print_request(R"({"data":"QQ=="})").substr(0, 95)},
      {"idle after a request", status},
  };
  for (const auto& [name, bytes] : cases) {
    reset_client();
    start(bytes, false, quick);
    const std::string out = finish();
    // Every stalled case closes without writing a byte; only the idle case first gets its status
    // reply.
    EXPECT_EQ(out, bytes == status ? kStatusReply : "") << name;
  }
}

// The content-length of 11 is the length of {"ok":true}.
const std::string kPrintedLastReply =
    "HTTP/1.1 200 OK\r\n"
    "content-type: application/json\r\n"
    "vary: origin, access-control-request-method, access-control-request-headers\r\n"
    "access-control-allow-origin: *\r\n"
    "content-length: 11\r\nConnection: close\r\n\r\n"
    R"({"ok":true})";

// A print whose handler waits for its save, held by the gate: the connection's time-outs pass
// several times while it runs, and none of them may cut it off.
TEST_F(Connection, AHandlerThatTakesLongerThanTheTimeOutsIsAnswered) {
  using namespace std::chrono_literals;
  // The pty gives the print a real device path to write to, and the temporary folder gives the
  // save somewhere to go.
  plovex::test::PtyPair printer;
  const test::TempDir folder("plovex-connection");
  {
    // try_lock succeeds here because nothing else is running yet, and the guard publishes the
    // changes when it leaves scope.
    StateGuard g(state_->mutex.try_lock(), state_.get());
    g->config.printer_port = printer.path();
    g->config_dir = folder.path();
  }
  test::SyncGate save;
  // The 100 ms time-outs pass about five times within the 500 ms timer below.
  start(print_request(R"({"data":"QQ=="})", "Connection: close\r\n"), false, {100ms, 100ms, 100ms});
  ASSERT_TRUE(save.wait_for_syncs(1));  // the handler runs and waits for the save
  // A timer on the connection's thread due after several time-outs: when it has fired, so has
  // every earlier wake of the connection's deadline watch.
  asio::steady_timer later(slot_->executor, 500ms);
  std::promise<void> passed;
  later.async_wait([&](beast::error_code) { passed.set_value(); });
  passed.get_future().wait();
  // Opening the gate lets the save finish, so the handler completes and the full reply must still
  // come out.
  save.open();
  EXPECT_EQ(finish(), kPrintedLastReply);
}

TEST_F(Connection, AnIdleConnectionClosesAtOnceWhenAskedToStop) {
  // Nothing is sent and the input stays open, so the connection waits for a header.
  start("");
  // Polls slot_->idle on the slot's executor, the only place its fields are read.
  ASSERT_TRUE(test::eventually([&] {
    std::promise<bool> idle;
    asio::post(slot_->executor, [&] { idle.set_value(slot_->idle); });
    return idle.get_future().get();
  }));
  // A stop on an idle slot ends the connection without writing a reply.
  request_close(slot_);
  EXPECT_EQ(finish(), "");
}

TEST_F(Connection, ARequestUnderWayIsAnsweredBeforeTheStopClosesIt) {
  plovex::test::PtyPair printer;
  {
    StateGuard g(state_->mutex.try_lock(), state_.get());
    g->config.printer_port = printer.path();
    g->config_dir = "/proc/plovex-none";  // the save after the print fails and is only logged
  }
  auto held = state_->mutex.try_lock();  // the print waits for this to record itself
  ASSERT_TRUE(held.owns());
  const std::string print =
      "POST /print HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 15\r\n\r\n"
      R"({"data":"QQ=="})";
  // A print followed by a status request; the status request must never be answered once the stop
  // has been asked for.
  start(print + "GET /status HTTP/1.1\r\nHost: x\r\n\r\n");
  // Waits until the connection is inside the print, which is not idle and has a close handler
  // installed, before asking it to stop.
  ASSERT_TRUE(test::eventually([&] {
    std::promise<bool> busy;
    asio::post(slot_->executor, [&] { busy.set_value(!slot_->idle && slot_->close != nullptr); });
    return busy.get_future().get();
  }));
  request_close(slot_);
  // Releasing the lock lets the print finish; its reply is then marked Connection: close and the
  // connection ends.
  held.release();
  EXPECT_EQ(finish(), kPrintedLastReply);  // one reply, marked as the last
}

TEST_F(Connection, TheStatusNeverWaitsForTheStateLock) {
  auto held = state_->mutex.try_lock();  // a slow section elsewhere, a get_status for one
  ASSERT_TRUE(held.owns());
  // The reply matches kStatusReply while the test still holds state_->mutex.
  EXPECT_EQ(exchange("GET /status HTTP/1.1\r\nHost: x\r\n\r\n"), kStatusReply);
}

}  // namespace
}  // namespace plovex::server
