/*
 * Checks that append_response_head followed by the body gives the same bytes as streaming the
 * response through Beast. The cases cover kept-alive and closing replies on HTTP/1.0 and 1.1, a
 * preflight, a custom reason and an unknown status.
 */
#include "server/cors.hpp"
#include "server/http.hpp"

#include <gtest/gtest.h>
#include <boost/beast/http/write.hpp>

#include <sstream>
#include <string>

namespace plovex::server {
namespace {

// The header made for a reply, followed by its body, is byte for byte what the HTTP serializer
// writes for it.
TEST(ResponseHead, SameBytesAsTheSerializer) {
  struct Case {
    const char* name;
    Response res;
  };
  // Builds a reply as the server does: the response, its CORS headers, finish_response, then
  // keep_alive, which can change the connection header depending on the version.
  auto reply = [](http::status status, unsigned version, std::string body, bool keep_alive) {
    Response res = make_response(Reply{status, kJsonType, std::move(body)}, version);
    add_cors_headers(res);
    finish_response(res, false);
    res.keep_alive(keep_alive);
    return res;
  };
  Case cases[] = {
      {"json 200", reply(http::status::ok, 11, R"({"ok":true})", true)},
      {"closing 413", reply(http::status::payload_too_large, 11, R"({"ok":false})", false)},
      {"HTTP/1.0 kept alive", reply(http::status::ok, 10, "{}", true)},
      {"HTTP/1.0 closing", reply(http::status::not_found, 10, "", false)},
      {"preflight", preflight_response(11)},
      {"own reason, no body", Response{http::status::no_content, 11}},
      {"unknown status", Response{static_cast<http::status>(599), 11}},
  };
  // Set after the array is built, by index: 5 is the custom-reason case and 6 the unknown status,
  // which also gets an allow header.
  cases[5].res.reason("Nothing Here");
  cases[6].res.set("allow", "GET,HEAD,OPTIONS");
  for (auto& c : cases) {
    std::ostringstream serialized;
    serialized << c.res;
    std::string ours;
    append_response_head(ours, c.res);
    ours += c.res.body();
    EXPECT_EQ(ours, serialized.str()) << c.name;
  }
}

}  // namespace
}  // namespace plovex::server
