/*
 * Turns a handler's Reply into a Beast response, frames it by content-length and writes its header
 * as raw text; make_response comes first, then finish_response, then append_response_head.
 */
#include "server/http.hpp"

#include <utility>

namespace plovex::server {

Response make_response(Reply reply, unsigned version) {
  Response res{reply.status, version};
  // An empty content type leaves the header out, as for the 204 OPTIONS reply.
  if (!reply.content_type.empty()) res.set("content-type", reply.content_type);
  res.body() = std::move(reply.body);
  return res;
}

void finish_response(Response& res, bool head) {
  // Set before the body is cleared, so a HEAD reply keeps the GET length.
  res.set("content-length", std::to_string(res.body().size()));
  if (head) res.body().clear();
}

void append_response_head(std::string& out, const Response& res) {
  const unsigned version = res.version();
  const unsigned code = res.result_int();
  // One digit per character: version 11 becomes "1.1" and status 204 becomes "204".
  const char start[] = {'H',
                        'T',
                        'T',
                        'P',
                        '/',
                        static_cast<char>('0' + version / 10),
                        '.',
                        static_cast<char>('0' + version % 10),
                        ' ',
                        static_cast<char>('0' + code / 100),
                        static_cast<char>('0' + code / 10 % 10),
                        static_cast<char>('0' + code % 10),
                        ' '};
  out.append(start, sizeof start);
  out += res.reason();
  out += "\r\n";
  for (const auto& field : res) {
    out += field.name_string();
    out += ": ";
    out += field.value();
    out += "\r\n";
  }
  out += "\r\n";
}

}  // namespace plovex::server
