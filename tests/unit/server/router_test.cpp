/*
 * Drives handle_request directly, with no socket, and checks its replies. Each test builds a
 * Request, runs the router's coroutine to the end through run_on, then compares status, headers
 * and body. The table test reuses the reply_table rows. The other tests cover the body limit, JSON
 * syntax and type errors, deep nesting in ignored members, and the replies made when reading a
 * body fails. The state is the default one, so any print request that parses ends in the 503 for a
 * missing printer, and several tests use that status as the sign that a body was accepted.
 */
#include "server/router.hpp"

#include "support/run_on.hpp"
#include "unit/server/reply_table.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace plovex::server {
namespace {

using namespace test::reply_table;

// Turns a row into a request with version 11, HTTP/1.1. Headers are inserted in row order and the
// body is set exactly as given.
Request make_request(const Row& row) {
  Request req{row.method, row.target, 11};
  for (const auto& [name, value] : row.request_headers) req.insert(name, value);
  req.body() = row.body;
  return req;
}

// Lists reply fields in the order the response holds them, with names as stored, so a test sees
// both the order and the spelling of every header.
Headers headers_of(const Response& res) {
  Headers out;
  for (const auto& f : res) out.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return out;
}

class Router : public ::testing::Test {
 protected:
  runtime::Runtime rt_{2};
  // The default AppState, with no printer configured, which is what the table's status body and
  // its 503 rows expect.
  SharedState state_ = make_shared_state(AppState{});

  // run_on blocks the test thread until the router's coroutine has finished on rt_, then returns
  // its reply or rethrows.
  Response answer(Request req) { return test::run_on(rt_, handle_request(state_, std::move(req))); }
};

// Each check streams the row's name, so a failure points to its row.
TEST_F(Router, AnswersEveryRowOfTheTables) {
  for (const auto& row : rows()) {
    const Response res = answer(make_request(row));
    EXPECT_EQ(res.result_int(), row.status) << row.name;
    EXPECT_EQ(headers_of(res), row.headers) << row.name;
    EXPECT_EQ(res.body(), row.reply_body) << row.name;
  }
}

// A body of exactly kBodyLimit bytes is read in full and parsed, as the 503 shows; the table's row
// with one byte more gets the 413.
TEST_F(Router, BodyOfExactlyTheLimitIsRead) {
  Request req{http::verb::post, "/print", 11};
  req.set(http::field::content_type, "application/json");
  std::string body = R"({"data":"QQ=="})";
  // Pads with spaces, which JSON allows after the value, so the body stays valid at the limit.
  body.resize(kBodyLimit, ' ');
  req.body() = body;
  const Response res = answer(std::move(req));
  EXPECT_EQ(res.result_int(), 503u);
}

// 400 means text that is not valid JSON and 422 means JSON of the wrong shape. Every reply is
// plain text that ends with the line and column where reading stopped, prefixed with the path of
// the failing member where there is one.
TEST_F(Router, RejectsBodiesThatAreNotAPrintRequest) {
  struct Case {
    std::string body;
    unsigned status;
    std::string text;
  };
  const std::string syntax = "Failed to parse the request body as JSON: ";
  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  const Case cases[] = {
      {"", 400, syntax + "EOF while parsing a value at line 1 column 0"},
      {"{", 400, syntax + "EOF while parsing an object at line 1 column 1"},
      {R"({"data":"QQ=="} x)", 400, syntax + "trailing characters at line 1 column 17"},
      {R"(["QQ==","QQ=="])", 400, syntax + "trailing characters at line 1 column 9"},
      {R"(["QQ==",])", 400, syntax + "trailing comma at line 1 column 9"},
      {R"({"data":"QQ==",})", 400, syntax + "trailing comma at line 1 column 16"},
      {R"({"data":5})", 422,
       data + "data: invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"([5])", 422,
       data + "[0]: invalid type: integer `5`, expected a string at line 1 column 2"},
      {R"({"Data":"QQ=="})", 422, data + "missing field `data` at line 1 column 15"},
      {R"({"data":"QQ==","data":"QQ=="})", 422,
       data + "duplicate field `data` at line 1 column 21"},
      {"\"QQ==\"", 422,
       data + "invalid type: string \"QQ==\", expected struct PrintRequest at line 1 column 6"},
      {"null", 422, data + "invalid type: null, expected struct PrintRequest at line 1 column 4"},
      {R"({"x":[1,}, "data":"QQ=="})", 400, syntax + "x: expected value at line 1 column 9"},
      // A discarded member's value has the discarding reader's texts and positions.
      {R"({"x":[1,],"data":"QQ=="})", 400, syntax + "x: expected value at line 1 column 9"},
      {R"({"x":{"a":1,},"data":"QQ=="})", 400,
       syntax + "x: key must be a string at line 1 column 13"},
      {R"({"data":"QQ==","x":-)", 400, syntax + "x: invalid number at line 1 column 20"},
      {R"({"data":"QQ==","x":1.)", 400, syntax + "x: invalid number at line 1 column 21"},
      {R"({"data":"QQ==","x":1e+)", 400, syntax + "x: invalid number at line 1 column 22"},
      {R"({"x":[1,{"y":null,)", 400, syntax + "x: EOF while parsing an object at line 1 column 18"},
      {"{\"x\":\"a\tb\",\"data\":\"QQ==\"}", 400,
       syntax + "x: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                "column 7"},
      {"{\"x\":\"a\nb\",\"data\":\"QQ==\"}", 400,
       syntax + "x: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                "column 7"},
      {R"({"":-})", 400, syntax + ": invalid number at line 1 column 6"},
      {R"({"data":1e99999999999999999999})", 400,
       syntax + "data: number out of range at line 1 column 20"},
      {"[]", 422,
       data + "invalid length 0, expected struct PrintRequest with 1 element at line 1 column 2"},
      {" [ ] ", 422,
       data + "invalid length 0, expected struct PrintRequest with 1 element at line 1 column 4"},
      {R"({"data":1e300})", 422,
       data + "data: invalid type: floating point `1e+300`, expected a string at line 1 column 13"},
      {R"("a\u00a0b")", 422,
       data +
           "invalid type: string \"a\\u{a0}b\", expected struct PrintRequest at line 1 column 10"},
  };
  for (const auto& c : cases) {
    Request req{http::verb::post, "/print", 11};
    req.set(http::field::content_type, "application/json");
    req.body() = c.body;
    const Response res = answer(std::move(req));
    EXPECT_EQ(res.result_int(), c.status) << "body: " << c.body;
    EXPECT_EQ(res.body(), c.text) << "body: " << c.body;
    // Both kinds of failure are answered as plain text, whatever the message.
    EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8") << "body: " << c.body;
  }
}

// Members other than data are parsed and dropped at any depth, arrays and objects alike, up to a
// million levels, and the 503 shows the rest of the body was still read.
TEST_F(Router, DiscardedMembersNestToAnyDepth) {
  auto post = [this](const std::string& member) {
    Request req{http::verb::post, "/print", 11};
    req.set(http::field::content_type, "application/json");
    req.body() = R"({"x":)" + member + R"(,"data":"QQ=="})";
    return answer(std::move(req));
  };
  // mixed opens 100000 levels, an object with key k on odd i and an array on even i, around a 1.
  // The closing loop runs i back down from 99999 to 0, so each closer matches its opener.
  std::string mixed;
  for (int i = 0; i < 100000; ++i) mixed += i % 2 ? R"({"k":)" : "[";
  mixed += "1";
  for (int i = 100000; i-- > 0;) mixed += i % 2 ? "}" : "]";
  // Read and dropped: the 503 of the unconfigured printer.
  for (const std::string& member : {std::string(127, '[') + std::string(127, ']'),
                                    std::string(1000000, '[') + std::string(1000000, ']'), mixed}) {
    EXPECT_EQ(post(member).result_int(), 503u) << member.size();
  }
  // A million [ and then 1}: the } cannot close an array. The error lands at column 1000007: 5
  // bytes of {"x":, a million brackets, the 1, then the }.
  const Response res = post(std::string(1000000, '[') + "1}");
  EXPECT_EQ(res.body(),
            "Failed to parse the request body as JSON: x: expected `,` or `]` at line 1 column "
            "1000007");
}

// body_failure_response maps a read error to a reply: body_limit gives 413 and bad_chunk gives
// 400, each with text ending in the error's own message.
TEST_F(Router, BodyFailureRepliesCarryTheCorsHeaders) {
  Request header{http::verb::post, "/print", 11};
  Response res = body_failure_response(header, http::error::body_limit);
  EXPECT_EQ(res.result_int(), 413u);
  // text() of the reply's own body gives the expected header list, so this checks the CORS
  // headers, their order and the length together.
  EXPECT_EQ(headers_of(res), text(res.body()));
  res = body_failure_response(header, http::error::bad_chunk);
  EXPECT_EQ(res.result_int(), 400u);
  EXPECT_EQ(res.body(), "Failed to buffer the request body: " +
                            beast::error_code(http::error::bad_chunk).message());
}

}  // namespace
}  // namespace plovex::server
