/*
 * Maps one complete HTTP request to a finished response. OPTIONS gets the preflight answer on any
 * path; other methods are routed by path to /print, /status, a 405 or a 404. Replies pass through
 * finish, which adds CORS headers and drops the body for HEAD. The 405s are built directly, with
 * an Allow header. reads_print_body and body_failure_response apply the same route and
 * content-type test for a caller that reads the body separately.
 */
#include "server/router.hpp"

#include "server/cors.hpp"
#include "server/handlers.hpp"
#include "server/print_request.hpp"

#include <boost/beast/http/error.hpp>

#include <utility>

namespace plovex::server {
namespace {

namespace asio = boost::asio;

// The path of an origin-form or absolute-form target, without its query.
std::string_view path_of(std::string_view target) {
  if (!target.empty() && target.front() != '/') {
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos) {
      const auto slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  return target.substr(0, target.find('?'));
}

Response finish(Reply reply, const Request& req) {
  Response res = make_response(std::move(reply), req.version());
  add_cors_headers(res);
  finish_response(res, req.method() == http::verb::head);
  return res;
}

Response method_not_allowed(std::string_view allow, const Request& req) {
  Response res{http::status::method_not_allowed, req.version()};
  res.set("allow", allow);
  add_cors_headers(res);
  finish_response(res, req.method() == http::verb::head);
  return res;
}

}  // namespace

Route route_of(http::verb method, std::string_view target) {
  const std::string_view path = path_of(target);
  // Only the exact path matches, so "/print/" is a 404; GET or HEAD on /print is a 405.
  if (path == "/print")
    return method == http::verb::post ? Route::print : Route::print_other_method;
  if (path == "/status") {
    return method == http::verb::get || method == http::verb::head ? Route::status
                                                                   : Route::status_other_method;
  }
  return Route::not_found;
}

// Uses only the header, so it can be asked before any body is read.
bool reads_print_body(const Request& header) {
  return route_of(header.method(), header.target()) == Route::print &&
         has_json_content_type(header);
}

asio::awaitable<Response> handle_request(SharedState state, Request req) {
  // OPTIONS is answered before routing, so it never becomes a 404 or a 405.
  if (req.method() == http::verb::options) {
    Response res = preflight_response(req.version());
    finish_response(res, false);
    co_return res;
  }
  switch (route_of(req.method(), req.target())) {
    case Route::print: {
      // The content type is checked before the size, so a wrong type with an oversized body gets
      // 415 rather than 413.
      if (!has_json_content_type(req)) co_return finish(unsupported_media_type(), req);
      if (req.body().size() > kBodyLimit) co_return finish(body_too_large(), req);
      // Only the body is moved out; the method and version that finish reads stay in req.
      auto parsed = read_print_request(std::move(req.body()));
      if (auto* rejected = std::get_if<Reply>(&parsed)) co_return finish(std::move(*rejected), req);
      PrintRequest request = std::get<PrintRequest>(std::move(parsed));
      Reply reply = co_await handle_print(std::move(state), std::move(request));
      co_return finish(std::move(reply), req);
    }
    case Route::status: {
      Reply reply = co_await handle_status(std::move(state));
      co_return finish(std::move(reply), req);
    }
    case Route::print_other_method:
      co_return method_not_allowed("POST,OPTIONS", req);
    case Route::status_other_method:
      co_return method_not_allowed("GET,HEAD,OPTIONS", req);
    case Route::not_found:
      break;
  }
  co_return finish(Reply{http::status::not_found, {}, {}}, req);
}

Response body_failure_response(const Request& header, beast::error_code ec) {
  // Any other read error becomes a 400 carrying the error's message.
  if (ec == http::error::body_limit) return finish(body_too_large(), header);
  return finish(body_unreadable(ec.message()), header);
}

}  // namespace plovex::server
