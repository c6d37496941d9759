#include "server/http.hpp"

namespace plovex::server {

Response make_response(const Reply& reply, unsigned version) {
  Response res{reply.status, version};
  if (!reply.content_type.empty()) res.set("content-type", reply.content_type);
  res.body() = reply.body;
  return res;
}

void finish_response(Response& res, bool head) {
  res.set("content-length", std::to_string(res.body().size()));
  if (head) res.body().clear();
}

}  // namespace plovex::server
