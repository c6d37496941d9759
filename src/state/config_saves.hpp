#pragma once
// Saves of config.json, off the run time's threads and merged: one write at a time runs on the
// blocking pool and writes the newest snapshot that is due, so that saves asked for while a write
// (and its data sync) is under way share the next one. Saves run outside the state lock, and the
// order of the snapshots, not of their arrival, decides what stays on disk. A caller that is a job
// on the blocking pool already becomes the writer itself when no write is under way.

#include "common/result.hpp"
#include "config/app_config.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace plovex {

// A copy of the settings to save, numbered in the lock section in which it was taken.
struct ConfigSnapshot {
  std::filesystem::path folder;
  AppConfig config;
  std::uint64_t order = 0;
};

class ConfigSaves {
 public:
  ConfigSaves();

  std::uint64_t taken = 0;  // the last number handed out; guarded by the state mutex

  // Completes with the outcome of the first write that holds the snapshot's change: its own, a
  // newer snapshot's that was due with it, or, when a newer one was written already, that one's.
  // An older snapshot never replaces a newer one on disk.
  template <class Token>
  auto async_save(ConfigSnapshot snapshot, Token&& token) {
    return initiate(std::move(snapshot), std::forward<Token>(token), Writer::pool);
  }

  // As async_save, for a caller on a thread of the blocking pool: when no write is under way, the
  // save is written on the calling thread before this returns (and with it any snapshot that
  // becomes due meanwhile); otherwise the write under way takes it. The completion is still
  // posted to the handler's executor. Never call it from a run-time thread.
  template <class Token>
  auto async_save_on_this_thread(ConfigSnapshot snapshot, Token&& token) {
    return initiate(std::move(snapshot), std::forward<Token>(token), Writer::this_thread);
  }

 private:
  enum class Writer { pool, this_thread };
  struct Waiter {
    std::uint64_t order;
    boost::asio::any_io_executor ex;
    boost::asio::any_completion_handler<void(Result<void>)> handler;
  };
  struct Queue;

  template <class Token>
  auto initiate(ConfigSnapshot snapshot, Token&& token, Writer writer) {
    return boost::asio::async_initiate<Token, void(Result<void>)>(
        [queue = queue_, writer](auto handler, ConfigSnapshot s) {
          const std::uint64_t order = s.order;
          auto ex = boost::asio::get_associated_executor(handler);
          submit(
              queue, std::move(s),
              Waiter{order, std::move(ex),
                     boost::asio::any_completion_handler<void(Result<void>)>(std::move(handler))},
              writer);
        },
        token, std::move(snapshot));
  }
  static void submit(const std::shared_ptr<Queue>& queue, ConfigSnapshot snapshot, Waiter waiter,
                     Writer writer);
  static void write_due(const std::shared_ptr<Queue>& queue, bool run);

  std::shared_ptr<Queue> queue_;
};

}  // namespace plovex
