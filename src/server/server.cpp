#include "server/server.hpp"

#include "logging/log.hpp"
#include "platform/descriptors.hpp"
#include "runtime/runtime.hpp"
#include "server/connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace plovex {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using server::ConnectionSlot;

// The open connections of one server, so that its shutdown reaches each of them.
struct Connections {
  std::mutex mu;
  bool stopping = false;
  std::vector<std::weak_ptr<ConnectionSlot>> slots;

  bool add(const std::shared_ptr<ConnectionSlot>& slot) {
    std::lock_guard lock(mu);
    if (stopping) return false;
    std::erase_if(slots, [](const auto& w) { return w.expired(); });
    slots.push_back(slot);
    return true;
  }

  void close_all() {
    std::vector<std::weak_ptr<ConnectionSlot>> open;
    {
      std::lock_guard lock(mu);
      stopping = true;
      open.swap(slots);
    }
    for (auto& w : open) {
      if (auto slot = w.lock()) server::request_close(slot);
    }
  }
};

Result<void> bind_listener(tcp::acceptor& acceptor, std::uint16_t port) {
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  auto fd = platform::open_tcp4_socket();
  if (!fd) return Error{fd.error()};
  acceptor.assign(endpoint.protocol(), *fd, ec);
  if (ec) platform::close_descriptor(*fd);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(1024, ec);
  if (!ec) return success();
  beast::error_code ignored;
  acceptor.close(ignored);
  return Error{ec.message()};
}

bool is_peer_accept_error(const beast::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset;
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, asio::any_io_executor io,
                                  SharedState state, std::shared_ptr<Connections> connections,
                                  server::ConnectionTimeouts timeouts,
                                  std::shared_ptr<void> token) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  for (;;) {
    // The connection's loop; each connection runs on one thread, so it needs no strand.
    const asio::any_io_executor loop = runtime::next_connection_loop(io);
    auto [ec, socket] = co_await acceptor.async_accept(loop, asio::as_tuple(asio::use_awaitable));
    if (!acceptor.is_open()) break;
    if (ec) {
      if (is_peer_accept_error(ec)) continue;
      log::server().error("accept error: {}", ec.message());
      pause.expires_after(std::chrono::seconds(1));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      if (!acceptor.is_open()) break;
      continue;
    }
    platform::keep_from_children(socket.native_handle());
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto slot = std::make_shared<ConnectionSlot>(loop, timeouts);
    if (!connections->add(slot)) break;  // shutting down: the socket closes unanswered
    beast::tcp_stream stream(std::move(socket));
    runtime::spawn_detached(
        loop, server::serve_connection(std::move(stream), state, std::move(slot), token),
        "HTTP connection");
  }
}

// Runs on the acceptor's strand, so that the close does not race the pending accept.
asio::awaitable<void> close_acceptor(tcp::acceptor& acceptor) {
  beast::error_code ignored;
  acceptor.close(ignored);
  co_return;
}

}  // namespace

namespace {
std::mutex timeouts_mu;
server::ConnectionTimeouts current_timeouts;
}  // namespace

void set_connection_timeouts(server::ConnectionTimeouts timeouts) {
  std::lock_guard lock(timeouts_mu);
  current_timeouts = timeouts;
}

server::ConnectionTimeouts connection_timeouts() {
  std::lock_guard lock(timeouts_mu);
  return current_timeouts;
}

ShutdownSlot& SHUTDOWN_TX() {
  static ShutdownSlot* slot = new ShutdownSlot();  // used by tasks that may outlive static exit
  return *slot;
}

namespace {

using ClosedSignals = std::vector<std::shared_ptr<runtime::StopReceiver>>;

// Under the slot's lock: stops the published server if it started under a claim older than cut,
// and returns the closed signals of every listener of those claims, published or still starting
// (the ones still starting find their claims void and close on their own).
ClosedSignals end_claims_before(ShutdownSlot& slot, std::uint64_t cut) {
  std::erase_if(slot.listeners, [](const OpenListener& l) { return l.closed->fired(); });
  if (slot.sender && slot.sender_claim < cut) {
    auto sender = std::move(*slot.sender);
    slot.sender.reset();
    (void)sender.send();
  }
  ClosedSignals closing;
  for (const auto& l : slot.listeners) {
    if (l.claim < cut) closing.push_back(l.closed);
  }
  return closing;
}

}  // namespace

asio::awaitable<Result<void>> start_server(SharedState state, ServerClaim claim) {
  auto& shutdown_tx = SHUTDOWN_TX();
  // Fires once this server's listener is closed, on every way out; declared before the acceptor
  // so that it fires after it on a return.
  auto closed_signal = runtime::make_stop_signal();
  runtime::StopSender closed_tx = std::move(closed_signal.first);
  auto closed = std::make_shared<runtime::StopReceiver>(std::move(closed_signal.second));
  ClosedSignals older;
  {
    auto guard = co_await shutdown_tx.mutex.lock();
    // A stop that voided the claim before this point found nothing of this start to wait for.
    if (!claim_is_current(*state, claim.id)) co_return success();
    // Older claims are void (this one is current): their servers stop, and this one binds once
    // their listeners are closed, so that it finds the ports they held free.
    older = end_claims_before(shutdown_tx, claim.id);
    shutdown_tx.listeners.push_back(OpenListener{claim.id, closed});
  }
  for (const auto& c : older) co_await c->wait();

  auto ex = co_await asio::this_coro::executor;
  auto acceptor_strand = asio::make_strand(ex);
  tcp::acceptor acceptor(acceptor_strand);
  // For the ways out before the accept loop runs, when nothing else uses the acceptor.
  const auto stop_listening = [&acceptor, &closed_tx] {
    beast::error_code ignored;
    acceptor.close(ignored);
    closed_tx.send();
  };

  // Ascending from the preferred port, never past 65535 and never a port twice.
  const unsigned first = claim.port;
  const unsigned last = std::min(first + PORT_ATTEMPTS - 1, 65535u);
  std::optional<std::uint16_t> bound;
  for (unsigned p = first; p <= last; ++p) {
    auto r = bind_listener(acceptor, static_cast<std::uint16_t>(p));
    if (r) {
      beast::error_code ec;
      const auto local = acceptor.local_endpoint(ec);
      bound =
          ec ? static_cast<std::uint16_t>(p) : local.port();  // port 0: the one the system chose
      break;
    }
    log::server().info("Port {} unavailable ({}), trying next", p, r.error());
  }
  if (!bound) {
    stop_listening();
    co_return Error{fmt::format("No port available in range {}\u2013{}", first, last)};
  }

  ConfigSnapshot snapshot;
  // A claim found void here ends the start without the lock, for which the stop would wait.
  bool stopped = !claim_is_current(*state, claim.id);
  if (!stopped) {
    auto guard = co_await lock_state(state);
    stopped = !claim_is_current(*state, claim.id);
    if (!stopped) {
      guard->config.server_port = *bound;
      snapshot = guard.snapshot_config();
    }
  }
  if (stopped) {
    stop_listening();
    co_return success();
  }
  if (auto saved = co_await save_config_snapshot(state, snapshot); !saved) {
    log::server().error("Failed to persist bound port: {}", saved.error());
  }
  log::server().info("HTTP server listening on 127.0.0.1:{}", *bound);

  auto [stop_tx, stop_rx] = runtime::make_stop_signal();
  std::optional<runtime::StopSender> replaced;
  bool published = false;
  {
    auto guard = co_await shutdown_tx.mutex.lock();
    // A stop that came while this server was starting voided its claim before it fired: then
    // this server does not publish and closes its listener without serving.
    if (claim_is_current(*state, claim.id)) {
      replaced = std::exchange(shutdown_tx.sender, std::move(stop_tx));
      shutdown_tx.sender_claim = claim.id;
      published = true;
    }
  }
  replaced.reset();  // dropping an older server's sender stops that server
  if (!published) {
    stop_listening();
    log::server().info("HTTP server shutting down");
    co_return success();
  }

  auto connections = std::make_shared<Connections>();
  auto [drained_tx, drained_rx] = runtime::make_stop_signal();
  auto token = std::make_shared<runtime::StopSender>(std::move(drained_tx));
  runtime::spawn_detached(
      acceptor_strand, accept_loop(acceptor, ex, state, connections, connection_timeouts(), token),
      "HTTP accept loop");

  co_await stop_rx.wait();
  log::server().info("HTTP server shutting down");
  co_await asio::co_spawn(acceptor_strand, close_acceptor(acceptor), asio::use_awaitable);
  closed_tx.send();  // the stop that waits returns now; the connections drain on
  connections->close_all();
  token.reset();
  co_await drained_rx.wait();  // every connection and the accept loop have ended
  co_return success();
}

asio::awaitable<void> stop_claims_before(std::uint64_t cut) {
  auto& shutdown_tx = SHUTDOWN_TX();
  ClosedSignals closing;
  {
    auto guard = co_await shutdown_tx.mutex.lock();
    closing = end_claims_before(shutdown_tx, cut);
  }
  for (const auto& c : closing) co_await c->wait();
}

}  // namespace plovex
