#include "server/handlers.hpp"

#include "json/writer.hpp"
#include "logging/log.hpp"
#include "printer/presence.hpp"
#include "printer/printer_output.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/runtime.hpp"
#include "server/base64.hpp"
#include "time/utc_time.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace plovex::server {
namespace {

namespace asio = boost::asio;

Reply json_reply(http::status status, std::string body) {
  return Reply{status, kJsonType, std::move(body)};
}

Reply failure(http::status status, const std::string& text) {
  return json_reply(status, print_reply_body(text));
}

// What the job's thread hands back: the job's outcome and, when that thread recorded the print
// itself, the outcome of the save.
struct JobOutcome {
  Result<Result<void>> job;
  std::optional<Result<void>> saved;
};

// The second lock section after a successful job.
ConfigSnapshot record_print(StateGuard& guard) {
  guard->config.last_print_at = utc_now();
  guard->print_count += 1;
  return guard.snapshot_config();
}

// The job on the blocking pool. After a successful job the same thread goes on, when the state
// lock is free and nobody waits for it, to the second lock section and to the save, so that the
// request resumes once, after the save; otherwise the request records the print itself.
struct PrintOnPool {
  SharedState state;
  PrintJob job;
  ByteBuffer bytes;
  AppConfig config;

  template <class Handler>
  void operator()(Handler handler) {
    const std::uint64_t id = runtime::next_task_id();
    auto ex = asio::get_associated_executor(handler);
    auto resume = std::make_shared<Handler>(std::move(handler));
    auto work = std::make_shared<PrintOnPool>(std::move(*this));
    runtime::global_pool().submit([id, ex, resume, work](bool run) mutable {
      auto print = [&] { return work->job(std::move(work->bytes), std::move(work->config)); };
      JobOutcome outcome{runtime::detail::run_job(id, run, print), std::nullopt};
      SharedState state = std::move(work->state);
      // The job's captures are released here, before the request resumes.
      work.reset();
      const bool printed = outcome.job && outcome.job.value();
      if (std::optional<StateGuard> guard = printed ? try_lock_state(state) : std::nullopt) {
        const ConfigSnapshot updated = record_print(*guard);
        guard.reset();
        state->saves.async_save_on_this_thread(
            updated, asio::bind_executor(
                         ex, [resume, job = std::move(outcome.job)](Result<void> saved) mutable {
                           std::move (*resume)(JobOutcome{std::move(job), std::move(saved)});
                         }));
        return;
      }
      runtime::detail::hand_over(ex, [resume, outcome = std::move(outcome)]() mutable {
        std::move (*resume)(std::move(outcome));
      });
    });
  }
};

// Not a coroutine, so that no lambda with captures sits inside a co_await expression.
asio::awaitable<JobOutcome> start_job(const SharedState& state, PrintJob& job, ByteBuffer& bytes,
                                      AppConfig& config) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(JobOutcome)>(
      PrintOnPool{state, std::move(job), std::move(bytes), std::move(config)}, asio::use_awaitable);
}

}  // namespace

std::optional<std::string> printer_text(const AppConfig& config) {
  if (config.printer_port) return *config.printer_port;
  if (config.usb_vid)
    return fmt::format("USB:{:04X}:{:04X}", *config.usb_vid, config.usb_pid.value_or(0));
  return std::nullopt;
}

std::string print_reply_body(const std::optional<std::string>& error) {
  if (!error) return R"({"ok":true})";
  std::string body = R"({"error":)";
  json::append_string(body, *error);
  body += R"(,"ok":false})";
  return body;
}

Result<void> run_print_job(ByteBuffer bytes, AppConfig config) {
  return send_to_printer(config, bytes.bytes());
}

asio::awaitable<Reply> handle_print(SharedState state, PrintRequest request, PrintJob job) {
  auto decoded = decode_base64(std::move(request.data));
  if (!decoded) {
    log::server().error("Base64 decode error: {}", decoded.error());
    co_return failure(http::status::bad_request, "Invalid base64: " + decoded.error());
  }
  ByteBuffer bytes = std::move(decoded).value();

  AppConfig config = read_config(state);
  if (!has_printer(config)) {
    co_return failure(http::status::service_unavailable, "No printer configured");
  }
  const std::string target = *printer_text(config);

  JobOutcome outcome = co_await start_job(state, job, bytes, config);
  if (!outcome.job) co_return failure(http::status::internal_server_error, outcome.job.error());
  if (!outcome.job.value()) {
    const std::string text =
        fmt::format("Print to {} failed: {}", target, outcome.job.value().error());
    log::server().error("{}", text);
    co_return failure(http::status::internal_server_error, text);
  }

  if (!outcome.saved) {
    ConfigSnapshot updated;
    {
      auto guard = co_await lock_state(state);
      updated = record_print(guard);
    }
    outcome.saved = co_await save_config_snapshot(state, updated);
  }
  if (!*outcome.saved) {
    log::server().error("Failed to save config after print: {}", outcome.saved->error());
  }
  log::server().info("Print successful to {}", target);
  co_return json_reply(http::status::ok, print_reply_body(std::nullopt));
}

asio::awaitable<Reply> handle_status(SharedState state) {
  const AppConfig config = read_config(state);
  const auto printer = printer_text(config);
  // The listing blocks: it runs on a worker, and is not made when no printer is named.
  bool connected = false;
  if (printer) connected = co_await is_printer_connected_async(config);
  std::string body = fmt::format(R"({{"port":{},"printer":)", config.server_port);
  if (printer) {
    json::append_string(body, *printer);
  } else {
    body += "null";
  }
  body += connected ? R"(,"printerConnected":true,"running":true})"
                    : R"(,"printerConnected":false,"running":true})";
  co_return json_reply(http::status::ok, std::move(body));
}

Reply handle_options() {
  return Reply{http::status::no_content, {}, {}};
}

}  // namespace plovex::server
