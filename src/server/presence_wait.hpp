#pragma once
// The presence checks of the requests on one connection loop, gathered behind one place in the
// shared check's batch: a loop asks once for the next listing, and the requests that the listing
// serves (those that were waiting before it began) resume together when its answer comes back.

#include "config/app_config.hpp"
#include "printer/presence.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>

namespace plovex::server {

// Whether the record's printer is listed, from a listing that began after the call. Suspends the
// coroutine, never its thread: the listing runs on the worker context.
boost::asio::awaitable<bool> printer_present(const AppConfig& config);

namespace detail {
using CheckFor = std::function<std::optional<PresenceCheck>(const AppConfig&)>;
// The same over the checks that `check_for` gives (the system's in the form above).
boost::asio::awaitable<bool> printer_present(const AppConfig& config, const CheckFor& check_for);
}  // namespace detail

}  // namespace plovex::server
