/*
 * Builds the CORS replies: a whole 200 answer for preflight requests, and the headers added to
 * every other reply.
 */
#include "server/cors.hpp"

namespace plovex::server {

Response preflight_response(unsigned version) {
  Response res{http::status::ok, version};
  res.insert("vary", kVaryValue);
  res.insert("access-control-allow-methods", "GET,POST,OPTIONS");
  res.insert("access-control-allow-headers", "*");
  res.insert("access-control-allow-origin", "*");
  return res;
}

void add_cors_headers(Response& res) {
  res.insert("vary", kVaryValue);
  // Set replaces any allow-origin header already present.
  res.set("access-control-allow-origin", "*");
}

}  // namespace plovex::server
