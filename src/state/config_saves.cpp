#include "state/config_saves.hpp"

#include "config/settings_file.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/task_failure.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace plovex {

struct ConfigSaves::Queue {
  std::mutex mu;
  std::optional<ConfigSnapshot> due;  // the newest snapshot not yet being written
  std::vector<Waiter> waiting;        // callers whose change no finished write holds yet
  bool writing = false;               // a write job is on the pool
  std::uint64_t started = 0;          // the newest snapshot whose write has begun
  std::uint64_t written = 0;          // the newest snapshot written or tried
  Result<void> outcome;               // that write's outcome
};

namespace {

void complete(auto waiter, const Result<void>& outcome) {
  // Handed over through a post, never resumed on the pool's thread.
  runtime::detail::hand_over(
      waiter.ex, [h = std::move(waiter.handler), outcome]() mutable { std::move(h)(outcome); });
}

Result<void> write_snapshot(const ConfigSnapshot& snapshot, bool run) {
  const std::uint64_t id = runtime::next_task_id();
  if (!run) return Error{runtime::cancelled(id)};
  try {
    return save_config(snapshot.folder, snapshot.config);
  } catch (...) {
    return Error{runtime::failure_text(id, std::current_exception())};
  }
}

}  // namespace

ConfigSaves::ConfigSaves() : queue_(std::make_shared<Queue>()) {}

void ConfigSaves::submit(const std::shared_ptr<Queue>& queue, ConfigSnapshot snapshot,
                         Waiter waiter, Writer writer) {
  std::unique_lock lock(queue->mu);
  if (snapshot.order <= queue->written) {
    const Result<void> outcome = queue->outcome;
    lock.unlock();
    complete(std::move(waiter), outcome);
    return;
  }
  queue->waiting.push_back(std::move(waiter));
  // A write under way may hold the change already; otherwise the newest due snapshot does.
  if (snapshot.order > queue->started && (!queue->due || queue->due->order < snapshot.order)) {
    queue->due = std::move(snapshot);
  }
  if (queue->writing) return;
  queue->writing = true;
  lock.unlock();
  if (writer == Writer::this_thread) {
    write_due(queue, true);
    return;
  }
  runtime::global_pool().submit([queue](bool run) { write_due(queue, run); });
}

// The writer: writes the newest due snapshot until none is due, then gives the role up.
void ConfigSaves::write_due(const std::shared_ptr<Queue>& queue, bool run) {
  for (;;) {
    std::unique_lock lock(queue->mu);
    if (!queue->due) {
      queue->writing = false;
      return;
    }
    const ConfigSnapshot snapshot = std::move(*queue->due);
    queue->due.reset();
    queue->started = snapshot.order;
    lock.unlock();

    const Result<void> outcome = write_snapshot(snapshot, run);

    lock.lock();
    queue->written = snapshot.order;
    queue->outcome = outcome;
    std::vector<Waiter> done;
    std::vector<Waiter> still;
    for (auto& w : queue->waiting)
      (w.order <= snapshot.order ? done : still).push_back(std::move(w));
    queue->waiting = std::move(still);
    lock.unlock();
    for (auto& w : done) complete(std::move(w), outcome);
  }
}

}  // namespace plovex
