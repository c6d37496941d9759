// Whole HTTP requests through the server's connection code, router, CORS layer and handlers over
// an in-memory stream. Property: every reply has a status the server may give and carries the
// CORS headers.
#include "server/connection.hpp"

#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace plovex;

asio::awaitable<void> serve(beast::test::stream s, SharedState state,
                            std::shared_ptr<server::ConnectionSlot> slot, std::atomic<bool>* done) {
  co_await server::serve_connection(std::move(s), std::move(state), std::move(slot), nullptr);
  done->store(true);
}

SharedState fuzz_state() {
  // A printer that cannot be opened: print requests reach the job and fail there; nothing is
  // written outside a temporary folder.
  AppState s;
  s.config_dir = std::filesystem::temp_directory_path() / "plovex-fuzz-http";
  s.config.printer_port = "/nonexistent/plovex-fuzz-tty";
  return make_shared_state(std::move(s));
}

bool allowed_status(unsigned code) {
  static constexpr std::array<unsigned, 11> kAllowed = {100, 200, 400, 404, 405, 413,
                                                        415, 422, 431, 500, 503};
  for (unsigned c : kAllowed) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static runtime::Runtime rt(2);
  static SharedState state = fuzz_state();

  beast::test::stream client(rt.context());
  beast::test::stream server_end(rt.context());
  server_end.connect(client);
  server_end.append(std::string_view(reinterpret_cast<const char*>(data), size));
  server_end.close_remote();
  std::atomic<bool> done{false};
  auto slot = std::make_shared<server::ConnectionSlot>(rt.executor());
  asio::co_spawn(rt.executor(), serve(std::move(server_end), state, slot, &done), asio::detached);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (!done.load()) {
    if (std::chrono::steady_clock::now() > deadline) std::abort();  // a connection that hangs
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  // Read back every reply the server wrote: a header, then content-length bytes of body, except
  // after HEAD, where the next reply (or the end) follows the header at once. The server's bodies
  // never begin with a status line.
  const std::string out(client.str());
  std::string_view rest(out);
  while (!rest.empty()) {
    http::response_parser<http::empty_body> parser;
    parser.skip(true);
    beast::error_code ec;
    const auto used = parser.put(asio::buffer(rest.data(), rest.size()), ec);
    if (ec || !parser.is_header_done()) std::abort();  // bytes that are not a reply header
    rest.remove_prefix(used);
    const auto& res = parser.get();
    if (!allowed_status(res.result_int())) std::abort();
    if (res.result_int() == 100) continue;
    if (res[http::field::access_control_allow_origin] != "*") std::abort();
    if (res[http::field::vary].empty()) std::abort();
    const auto length = parser.content_length().value_or(0);
    if (rest.empty() || rest.starts_with("HTTP/1.")) continue;
    if (rest.size() < length) std::abort();  // a truncated body
    rest.remove_prefix(length);
  }
  return 0;
}
