#include "runtime/blocking_pool.hpp"

#include "common/stay_awake.hpp"

#include <thread>

namespace plovex::runtime {

struct BlockingPool::Shared {
  std::size_t max_threads;
  std::chrono::milliseconds keep_alive;
  mutable std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable exit_cv;
  std::deque<Job> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t spinning = 0;            // at most one: a thread awake between its job and sleep
  std::atomic<std::size_t> queued{0};  // queue.size(), read without the lock by that thread
  bool stopping = false;

  // Stays awake a little before sleeping, so that a job that follows at once (a client's next
  // print) starts without a wake-up, which costs tens of microseconds; true when a job came.
  bool stay_awake(std::unique_lock<std::mutex>& lock) {
    ++spinning;
    lock.unlock();
    stay_awake_until([this] { return queued.load(std::memory_order_relaxed) != 0; });
    lock.lock();
    --spinning;
    return !queue.empty();
  }

  void worker() {
    std::unique_lock lock(mu);
    for (;;) {
      if (!queue.empty()) {
        Job job = std::move(queue.front());
        queue.pop_front();
        queued.store(queue.size(), std::memory_order_relaxed);
        lock.unlock();
        job(true);
        job = nullptr;  // release captures outside the lock
        lock.lock();
        continue;
      }
      if (stopping) break;
      if (spinning == 0 && stay_awake(lock)) continue;
      ++idle;
      const bool woke =
          work_cv.wait_for(lock, keep_alive, [&] { return !queue.empty() || stopping; });
      --idle;
      if (!woke) break;  // idle for keep_alive: retire
    }
    --threads;
    exit_cv.notify_all();
  }
};

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : shared_(std::make_shared<Shared>()) {
  shared_->max_threads = max_threads == 0 ? 1 : max_threads;
  shared_->keep_alive = keep_alive;
}

BlockingPool::~BlockingPool() {
  std::deque<Job> dropped;
  {
    std::unique_lock lock(shared_->mu);
    shared_->stopping = true;
    dropped.swap(shared_->queue);
    shared_->work_cv.notify_all();
  }
  for (auto& job : dropped) job(false);
  std::unique_lock lock(shared_->mu);
  shared_->exit_cv.wait(lock, [&] { return shared_->threads == 0; });
}

void BlockingPool::submit(Job job) {
  std::unique_lock lock(shared_->mu);
  if (shared_->stopping) {
    lock.unlock();
    job(false);
    return;
  }
  shared_->queue.push_back(std::move(job));
  shared_->queued.store(shared_->queue.size(), std::memory_order_relaxed);
  // Every queued job needs a thread of its own that is awake or idle; start one when there are
  // too few. A thread still awake after its job takes it without a wake-up.
  if (shared_->spinning >= shared_->queue.size()) return;
  if (shared_->idle + shared_->spinning >= shared_->queue.size()) {
    // The job may be done, and the pool gone, before the notification returns: it keeps the
    // shared part alive itself.
    const std::shared_ptr<Shared> shared = shared_;
    lock.unlock();
    shared->work_cv.notify_one();
    return;
  }
  if (shared_->threads < shared_->max_threads) {
    ++shared_->threads;
    std::thread([s = shared_] { s->worker(); }).detach();
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(shared_->mu);
  return shared_->threads;
}

std::size_t BlockingPool::queued() const {
  std::lock_guard lock(shared_->mu);
  return shared_->queue.size();
}

BlockingPool& global_pool() {
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

}  // namespace plovex::runtime
