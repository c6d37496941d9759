#pragma once
// The router with its CORS layer: one request in, one finished response out, no socket.

#include "server/http.hpp"
#include "state/app_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include <string_view>

namespace plovex::server {

enum class Route {
  print,                // POST /print
  status,               // GET or HEAD /status
  print_other_method,   // 405, allow POST,OPTIONS
  status_other_method,  // 405, allow GET,HEAD,OPTIONS
  not_found,            // 404
};

// The route of a non-OPTIONS request; the target's query is ignored.
Route route_of(http::verb method, std::string_view target);

// Whether the request is a POST /print whose body the print endpoint will read (its content type
// passed); such a body is limited to kBodyLimit bytes and its read failures get replies.
bool reads_print_body(const Request& header);

// Answers a complete request: the CORS layer, then the route. The response is finished
// (content-length set, no body for HEAD) but carries no connection header.
boost::asio::awaitable<Response> handle_request(SharedState state, Request req);

// The reply to a POST /print whose body could not be read: 413 for body_limit, else 400.
Response body_failure_response(const Request& header, beast::error_code ec);

}  // namespace plovex::server
