#pragma once
// The HTTP message types of the print server and the helpers that finish a reply.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace plovex::server {

namespace beast = boost::beast;
namespace http = beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The largest request body that POST /print reads.
inline constexpr std::size_t kBodyLimit = 2097152;

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// What a handler or the framework answers, before the CORS layer and framing.
struct Reply {
  http::status status = http::status::ok;
  std::string_view content_type;  // one of the constant types above; empty: no content-type header
  std::string body;
};

// A response carrying the reply's status, content type and body, in the request's HTTP version.
Response make_response(Reply reply, unsigned version);

// Sets content-length as the last header and, for a HEAD request, drops the body (the length
// stays that of the body a GET would get).
void finish_response(Response& res, bool head);

// Appends the response's header as the HTTP serializer writes it: the start line, the fields in
// their order, the blank line. The body follows as it is (replies are framed by content-length).
void append_response_head(std::string& out, const Response& res);

}  // namespace plovex::server
