/*
 * Describes each router case as one Row: the request to build, meaning method, target, headers and
 * body, then the whole expected reply, meaning status, every header in order, and body. rows()
 * returns the full table. The helpers build the reply header lists. Each one ends with the same
 * CORS pair and a content-length, so every row is checked against that tail. Callers compare
 * status, headers and body exactly, so any change to header order, spelling or reply wording in
 * the router must be matched here.
 */
#pragma once
// The requests of the router's tables and their exact replies, shared by the in-memory and the
// loopback tests. The state behind them has the default settings (no printer).

#include "server/http.hpp"

#include <string>
#include <utility>
#include <vector>

namespace plovex::test::reply_table {

using server::kBodyLimit;
namespace http = server::http;

using Headers = std::vector<std::pair<std::string, std::string>>;

// One case: the request fields come first, then the expected reply.
struct Row {
  std::string name;
  http::verb method;
  std::string target;
  Headers request_headers;
  std::string body;
  // Compared with the reply's numeric status, for example 405 for a method the path does not take.
  unsigned status;
  Headers headers;  // every header of the reply, in order
  // Empty for HEAD and preflight rows even where content-length is not zero: the head status row
  // lists the status body's length but expects no body.
  std::string reply_body;
};

// The vary value every reply carries, as one string with the three names joined by a comma and a
// space.
inline const std::string kVary =
    "origin, access-control-request-method, access-control-request-headers";
// The status body for the default state: with no printer, printer is null and printerConnected
// false, and the keys appear in sorted order.
inline const std::string kStatusBody =
    R"({"port":7070,"printer":null,"printerConnected":false,"running":true})";
// Text of the 415 replies. It is sent for a missing content type or one that is not JSON. A +json
// suffix, parameters and upper case pass the check and reach the 503.
inline const std::string k415 = "Expected request with `Content-Type: application/json`";
// JSON body of the 503 that a print request gets once it passes the type check, because the
// default state has no printer.
inline const std::string k503 = R"({"error":"No printer configured","ok":false})";

// Headers of a preflight reply, which any OPTIONS request gets, whether the target is routed or
// not and whether or not it carries a body.
inline Headers preflight() {
  return {{"vary", kVary},
          {"access-control-allow-methods", "GET,POST,OPTIONS"},
          {"access-control-allow-headers", "*"},
          {"access-control-allow-origin", "*"},
          {"content-length", "0"}};
}
// Headers of a 405: allow lists the methods the path takes, for example POST,OPTIONS for /print,
// ahead of the CORS headers.
inline Headers not_allowed(std::string allow) {
  return {{"allow", std::move(allow)},
          {"vary", kVary},
          {"access-control-allow-origin", "*"},
          {"content-length", "0"}};
}
// Headers of a reply with a body; length is the body's byte count, written as its decimal text.
inline Headers typed(std::string type, std::size_t length) {
  return {{"content-type", std::move(type)},
          {"vary", kVary},
          {"access-control-allow-origin", "*"},
          {"content-length", std::to_string(length)}};
}
inline Headers json(const std::string& body) {
  return typed("application/json", body.size());
}
inline Headers text(const std::string& body) {
  return typed("text/plain; charset=utf-8", body.size());
}
// A request header list naming only the content type, in the mixed-case spelling a client would
// send.
inline Headers with_type(std::string type) {
  return {{"Content-Type", std::move(type)}};
}

// Headers of a 404: the CORS pair and a zero length, with no content type because the body is
// empty.
inline const Headers kNotFound = {
    {"vary", kVary}, {"access-control-allow-origin", "*"}, {"content-length", "0"}};
// A browser-style preflight request; its reply matches a bare OPTIONS, so the asked method and
// headers do not change the answer.
inline const Headers kPreflightAsk = {{"Origin", "http://127.0.0.1:5173"},
                                      {"Access-Control-Request-Method", "POST"},
                                      {"Access-Control-Request-Headers", "content-type"}};

// Builds the table anew on each call; every row is checked on its own, so their order only affects
// how failures read.
inline std::vector<Row> rows() {
  // A small valid print request body, used wherever a row needs a body that would get past
  // parsing.
  const std::string data_ok = R"({"data":"QQ=="})";
  return {
      {"options print", http::verb::options, "/print", {}, "", 200, preflight(), ""},
      {"options status preflight", http::verb::options, "/status", kPreflightAsk, "", 200,
       preflight(), ""},
      {"options unrouted", http::verb::options, "/elsewhere", {}, "", 200, preflight(), ""},
      {"options with a body", http::verb::options, "/print", with_type("application/json"), data_ok,
       200, preflight(), ""},
      {"get print", http::verb::get, "/print", {}, "", 405, not_allowed("POST,OPTIONS"), ""},
      {"head print", http::verb::head, "/print", {}, "", 405, not_allowed("POST,OPTIONS"), ""},
      {"delete print", http::verb::delete_, "/print", {}, "", 405, not_allowed("POST,OPTIONS"), ""},
      {"post status", http::verb::post, "/status", with_type("application/json"), data_ok, 405,
       not_allowed("GET,HEAD,OPTIONS"), ""},
      {"put status", http::verb::put, "/status", {}, "", 405, not_allowed("GET,HEAD,OPTIONS"), ""},
      {"get unrouted", http::verb::get, "/", {}, "", 404, kNotFound, ""},
      {"post unrouted", http::verb::post, "/print/", with_type("application/json"), data_ok, 404,
       kNotFound, ""},
      {"paths are case-sensitive", http::verb::get, "/Status", {}, "", 404, kNotFound, ""},
      {"get status", http::verb::get, "/status", {}, "", 200, json(kStatusBody), kStatusBody},
      {"get status with origin",
       http::verb::get,
       "/status",
       {{"Origin", "http://x.test"}},
       "",
       200,
       json(kStatusBody),
       kStatusBody},
      {"get status with a query",
       http::verb::get,
       "/status?x=1",
       {},
       "",
       200,
       json(kStatusBody),
       kStatusBody},
      {"head status", http::verb::head, "/status", {}, "", 200, json(kStatusBody), ""},
      {"print without content type",
       http::verb::post,
       "/print",
       {},
       data_ok,
       415,
       text(k415),
       k415},
      {"print as text/plain", http::verb::post, "/print", with_type("text/plain"), data_ok, 415,
       text(k415), k415},
      {"print as application/jsonx", http::verb::post, "/print", with_type("application/jsonx"),
       data_ok, 415, text(k415), k415},
      {"print as json/application", http::verb::post, "/print", with_type("json/application"),
       data_ok, 415, text(k415), k415},
      {"print as application/json with garbage", http::verb::post, "/print",
       with_type("application/json garbage"), data_ok, 415, text(k415), k415},
      {"print as application/json with a charset", http::verb::post, "/print",
       with_type("application/json; charset=utf-8"), data_ok, 503, json(k503), k503},
      {"print as upper-case json", http::verb::post, "/print", with_type("APPLICATION/JSON"),
       data_ok, 503, json(k503), k503},
      {"print as +json", http::verb::post, "/print", with_type("application/vnd.api+json"), data_ok,
       503, json(k503), k503},
      {"print with a quoted parameter", http::verb::post, "/print",
       with_type("application/json;charset=\"utf-8\""), data_ok, 503, json(k503), k503},
      {"print body over the limit", http::verb::post, "/print", with_type("application/json"),
       std::string(kBodyLimit + 1, ' '), 413,
       text("Failed to buffer the request body: length limit exceeded"),
       "Failed to buffer the request body: length limit exceeded"},
  };
}

}  // namespace plovex::test::reply_table
