#include "server/presence_wait.hpp"

#include "printer/presence.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace plovex::server {
namespace {

namespace asio = boost::asio;
using Resume = asio::any_completion_handler<void(bool)>;

struct Waiter {
  std::uint64_t begun;  // listings begun when it arrived: a later one serves it
  Resume resume;
};

// The waiting checks of one printer on one loop.
struct Group {
  AppConfig config;
  PresenceCheck check;
  std::vector<Waiter> waiting;
  bool asked = false;  // a listing is asked for
};

bool same_printer(const AppConfig& a, const AppConfig& b) {
  return a.printer_kind == b.printer_kind && a.printer_port == b.printer_port &&
         a.usb_vid == b.usb_vid && a.usb_pid == b.usb_pid;
}

// Kept in each connection loop's context. Its lock is taken by that loop's thread, and once per
// listing by the answer's hand-over.
class LoopChecks : public asio::execution_context::service {
 public:
  using key_type = LoopChecks;
  static inline asio::execution_context::id id;
  explicit LoopChecks(asio::execution_context& ctx) : service(ctx) {}
  void shutdown() override {
    std::vector<std::shared_ptr<Group>> dropped;
    std::lock_guard lock(mu);
    dropped.swap(groups);
  }

  std::mutex mu;
  std::vector<std::shared_ptr<Group>> groups;
};

void resume(Resume handler, bool present) {
  const auto ex = asio::get_associated_executor(handler);
  asio::dispatch(ex, [h = std::move(handler), present]() mutable { std::move(h)(present); });
}

void ask(LoopChecks& checks, std::shared_ptr<Group> group, const asio::any_io_executor& loop);

// On the loop: resumes the waiters that the listing numbered `run` serves, and asks for the next
// listing for those that came after it began.
void answered(LoopChecks& checks, const std::shared_ptr<Group>& group, bool present,
              std::uint64_t run, const asio::any_io_executor& loop) {
  std::vector<Waiter> served;
  bool again = false;
  {
    std::lock_guard lock(checks.mu);
    // Moved by construction only: Asio's any_completion_handler is not safe to move-assign.
    std::vector<Waiter> late;
    for (auto& w : group->waiting) (w.begun < run ? served : late).push_back(std::move(w));
    group->waiting.swap(late);
    again = !group->waiting.empty();
    group->asked = again;
    if (!again) std::erase(checks.groups, group);
  }
  if (again) ask(checks, group, loop);
  for (auto& w : served) resume(std::move(w.resume), present);
}

void ask(LoopChecks& checks, std::shared_ptr<Group> group, const asio::any_io_executor& loop) {
  const auto worker = runtime::worker_of(loop);
  group->check.run([worker](std::function<void()> job) { asio::post(worker, std::move(job)); },
                   [&checks, group, loop](bool present, std::uint64_t run) {
                     asio::post(loop, [&checks, group, present, run, loop] {
                       answered(checks, group, present, run, loop);
                     });
                   });
}

void wait(const AppConfig& config, const asio::any_io_executor& loop, Resume handler,
          const detail::CheckFor& check_for) {
  auto& checks = asio::use_service<LoopChecks>(asio::query(loop, asio::execution::context));
  std::unique_lock lock(checks.mu);
  auto it = std::find_if(checks.groups.begin(), checks.groups.end(),
                         [&](const auto& g) { return same_printer(g->config, config); });
  std::shared_ptr<Group> group;
  if (it != checks.groups.end()) {
    group = *it;
  } else {
    auto check = check_for(config);
    if (!check) {  // nothing to list: not present
      lock.unlock();
      asio::post(loop, [h = std::move(handler)]() mutable { resume(std::move(h), false); });
      return;
    }
    group = std::make_shared<Group>(Group{config, std::move(*check), {}, false});
    checks.groups.push_back(group);
  }
  group->waiting.push_back(Waiter{group->check.begun(), std::move(handler)});
  if (group->asked) return;
  group->asked = true;
  lock.unlock();
  // Asked at the end of the loop's round, so that the checks of the requests read in the same
  // round share the place.
  asio::post(loop, [&checks, group = std::move(group), loop] { ask(checks, group, loop); });
}

}  // namespace

namespace detail {

asio::awaitable<bool> printer_present(const AppConfig& config, const CheckFor& check_for) {
  const auto loop = co_await asio::this_coro::executor;
  const runtime::AwakeForHandover awake(loop);  // the answer usually comes within microseconds
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
      [&](auto handler) { wait(config, loop, Resume(std::move(handler)), check_for); },
      asio::use_awaitable);
}

}  // namespace detail

asio::awaitable<bool> printer_present(const AppConfig& config) {
  static const detail::CheckFor system = [](const AppConfig& c) { return presence_check(c); };
  return detail::printer_present(config, system);
}

}  // namespace plovex::server
