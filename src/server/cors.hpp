#pragma once
// The CORS policy around the whole router: any origin, any request header, the methods GET, POST
// and OPTIONS, nothing else.

#include "server/http.hpp"

namespace plovex::server {

inline constexpr std::string_view kVaryValue =
    "origin, access-control-request-method, access-control-request-headers";

// The policy's own answer to every OPTIONS request, whatever its path and headers.
Response preflight_response(unsigned version);

// Adds "vary" after any vary header the reply has and sets "access-control-allow-origin".
void add_cors_headers(Response& res);

}  // namespace plovex::server
