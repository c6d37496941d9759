#include "server/server.hpp"

#include "logging/log.hpp"
#include "platform/descriptors.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stop_signal.hpp"
#include "server/connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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

namespace {

// A server's listening socket from its start until it is closed: `closed` completes once it is.
struct OpenListener {
  std::uint64_t claim = 0;  // the claim its server started under
  std::shared_ptr<runtime::StopReceiver> closed;
};

// The process-wide slot with the stop signal of the server that published last.
struct ShutdownSlot {
  runtime::AsyncMutex mutex;
  std::optional<runtime::StopSender> sender;
  std::uint64_t sender_claim = 0;  // the claim the sender's server started under
  // Every server from its start until its listener is closed (closed entries go at the next
  // visit), so that a stop waits for the listeners it ends, and a start for those it must not
  // find in its way, also while they are still starting.
  std::vector<OpenListener> listeners;
};

ShutdownSlot& shutdown_tx() {
  static ShutdownSlot* slot = new ShutdownSlot();  // used by tasks that may outlive static exit
  return *slot;
}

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

// Enters the server in the slot with its closed signal, once the listeners of older claims are
// closed, so that it finds the ports they held free; false when its claim is void already (a
// stop that voided it before this found nothing of this start to wait for).
asio::awaitable<bool> take_slot(const SharedState& state, ServerClaim claim,
                                std::shared_ptr<runtime::StopReceiver> closed) {
  auto& slot = shutdown_tx();
  ClosedSignals older;
  {
    auto guard = co_await slot.mutex.lock();
    if (!claim_is_current(*state, claim.id)) co_return false;
    // Older claims are void, since this one is current: their servers stop.
    older = end_claims_before(slot, claim.id);
    slot.listeners.push_back(OpenListener{claim.id, std::move(closed)});
  }
  for (const auto& c : older) co_await c->wait();
  co_return true;
}

// Binds the first port that is free, ascending from the preferred one, never past 65535 and
// never a port twice; the port bound (for port 0, the one the system chose). Fails with the
// no-port error.
Result<std::uint16_t> bind_first_free(tcp::acceptor& acceptor, std::uint16_t preferred) {
  const unsigned first = preferred;
  const unsigned last = std::min(first + PORT_ATTEMPTS - 1, 65535u);
  for (unsigned p = first; p <= last; ++p) {
    auto r = bind_listener(acceptor, static_cast<std::uint16_t>(p));
    if (!r) {
      log::server().info("Port {} unavailable ({}), trying next", p, r.error());
      continue;
    }
    beast::error_code ec;
    const auto local = acceptor.local_endpoint(ec);
    return ec ? static_cast<std::uint16_t>(p) : local.port();
  }
  return Error{fmt::format("No port available in range {}\u2013{}", first, last)};
}

// Sets server_port to the bound port and saves the settings; false, recording nothing, when
// the claim is void.
asio::awaitable<bool> record_port(const SharedState& state, ServerClaim claim, std::uint16_t port) {
  // A claim found void here ends the start without the lock, for which the stop would wait.
  if (!claim_is_current(*state, claim.id)) co_return false;
  ConfigSnapshot snapshot;
  {
    auto guard = co_await lock_state(state);
    if (!claim_is_current(*state, claim.id)) co_return false;
    guard->config.server_port = port;
    snapshot = guard.snapshot_config();
  }
  if (auto saved = co_await save_config_snapshot(state, snapshot); !saved) {
    log::server().error("Failed to persist bound port: {}", saved.error());
  }
  co_return true;
}

// Puts the server's stop signal in the slot; false when a stop voided its claim while it was
// starting: that stop found no signal to fire, so the server must not serve.
asio::awaitable<bool> publish(const SharedState& state, ServerClaim claim,
                              runtime::StopSender stop_tx) {
  auto& slot = shutdown_tx();
  auto guard = co_await slot.mutex.lock();
  if (!claim_is_current(*state, claim.id)) co_return false;
  // take_slot stopped the servers of older claims and kept them from publishing since, and a
  // newer claim would have voided this one.
  assert(!slot.sender);
  slot.sender = std::move(stop_tx);
  slot.sender_claim = claim.id;
  co_return true;
}

// Accepts until the stop signal, then closes the listener (`closed_tx` tells the stop that waits
// for it) and returns once every connection has ended.
asio::awaitable<void> serve(tcp::acceptor& acceptor,
                            const asio::strand<asio::any_io_executor>& acceptor_strand,
                            SharedState state, runtime::StopReceiver& stop_rx,
                            runtime::StopSender& closed_tx) {
  auto ex = co_await asio::this_coro::executor;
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
}

}  // namespace

asio::awaitable<Result<void>> start_server(SharedState state, ServerClaim claim) {
  // Fires once this server's listener is closed. Declared before the acceptor, so that on a
  // return before serving it fires after the acceptor's destruction has closed the listener.
  auto closed_signal = runtime::make_stop_signal();
  runtime::StopSender closed_tx = std::move(closed_signal.first);
  auto closed = std::make_shared<runtime::StopReceiver>(std::move(closed_signal.second));
  if (!co_await take_slot(state, claim, std::move(closed))) co_return success();

  auto acceptor_strand = asio::make_strand(co_await asio::this_coro::executor);
  tcp::acceptor acceptor(acceptor_strand);
  Result<std::uint16_t> bound = bind_first_free(acceptor, claim.port);
  if (!bound) co_return std::move(bound).take_error();
  if (!co_await record_port(state, claim, *bound)) co_return success();
  log::server().info("HTTP server listening on 127.0.0.1:{}", *bound);

  auto [stop_tx, stop_rx] = runtime::make_stop_signal();
  if (!co_await publish(state, claim, std::move(stop_tx))) {
    log::server().info("HTTP server shutting down");
    co_return success();
  }
  co_await serve(acceptor, acceptor_strand, state, stop_rx, closed_tx);
  co_return success();
}

asio::awaitable<void> stop_claims_before(std::uint64_t cut) {
  auto& slot = shutdown_tx();
  ClosedSignals closing;
  {
    auto guard = co_await slot.mutex.lock();
    closing = end_claims_before(slot, cut);
  }
  for (const auto& c : closing) co_await c->wait();
}

}  // namespace plovex
