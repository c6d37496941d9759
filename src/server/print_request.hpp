#pragma once
// How POST /print accepts its body before the handler runs: the content type, the size and the
// JSON reading of PrintRequest, each with the framework's plain-text rejection.

#include "server/http.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace plovex::server {

// The body of POST /print.
struct PrintRequest {
  std::string data;  // the job's bytes in base64
};

// Whether a Content-Type value names JSON: visible ASCII and tabs only, a media type
// application/json or application/*+json in any case, parameters allowed.
bool is_json_content_type(std::string_view value);

// The request's first Content-Type header passes is_json_content_type.
bool has_json_content_type(const http::fields& fields);

// 415 "Expected request with `Content-Type: application/json`".
Reply unsupported_media_type();
// 413 or 400 "Failed to buffer the request body: <reason>".
Reply body_too_large();
Reply body_unreadable(std::string_view reason);

// Reads the body as one PrintRequest; a failure is the framework's 400 or 422 reply. A `data`
// text without escapes is taken out of the body in place, with no second buffer.
std::variant<PrintRequest, Reply> read_print_request(std::string body);
std::variant<PrintRequest, Reply> read_print_request(std::string_view body);

}  // namespace plovex::server
