#include "runtime/blocking_pool.hpp"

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
  bool stopping = false;

  void worker() {
    std::unique_lock lock(mu);
    for (;;) {
      if (!queue.empty()) {
        Job job = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        job(true);
        job = nullptr;  // release captures outside the lock
        lock.lock();
        continue;
      }
      if (stopping) break;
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
  // Every queued job needs an idle thread of its own; start one when there are too few.
  if (shared_->idle >= shared_->queue.size()) {
    shared_->work_cv.notify_one();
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
