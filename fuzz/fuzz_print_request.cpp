// The reader of a POST /print body: never crashes; a rejection is the framework's 400 or 422
// plain-text reply with one of its three prefixes.
#include "server/print_request.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto outcome = plovex::server::read_print_request(body);
  if (const auto* reply = std::get_if<plovex::server::Reply>(&outcome)) {
    namespace http = boost::beast::http;
    const bool syntax = reply->status == http::status::bad_request &&
                        reply->body.starts_with("Failed to parse the request body as JSON: ");
    const bool data_error =
        reply->status == http::status::unprocessable_entity &&
        reply->body.starts_with("Failed to deserialize the JSON body into the target type: ");
    if (!(syntax || data_error) || reply->content_type != plovex::server::kTextType) std::abort();
    if (reply->body.find(" at line ") == std::string::npos) std::abort();
  }
  return 0;
}
