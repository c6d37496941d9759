#pragma once
// Saves of config.json, off the run time's threads and merged: one write at a time runs on the
// blocking pool and writes the newest snapshot that is due, so that saves asked for while a write
// (and its data sync) is under way share the next one. Saves run outside the state lock, and the
// order of the snapshots, not of their arrival, decides what stays on disk.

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
    return boost::asio::async_initiate<Token, void(Result<void>)>(
        [queue = queue_](auto handler, ConfigSnapshot s) {
          const std::uint64_t order = s.order;
          auto ex = boost::asio::get_associated_executor(handler);
          submit(
              queue, std::move(s),
              Waiter{order, std::move(ex),
                     boost::asio::any_completion_handler<void(Result<void>)>(std::move(handler))});
        },
        token, std::move(snapshot));
  }

 private:
  struct Waiter {
    std::uint64_t order;
    boost::asio::any_io_executor ex;
    boost::asio::any_completion_handler<void(Result<void>)> handler;
  };
  struct Queue;
  static void submit(const std::shared_ptr<Queue>& queue, ConfigSnapshot snapshot, Waiter waiter);

  std::shared_ptr<Queue> queue_;
};

}  // namespace plovex
