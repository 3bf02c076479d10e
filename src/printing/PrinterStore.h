// The local printers as observable state for the views: the last list read,
// each queue's attribute snapshot, and the progress and failure of refreshes.
// The store belongs to the main thread (the executor given at construction):
// its state is read and changed only there, observers are called there, and
// the blocking CUPS calls run on worker threads.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "base/Clock.h"
#include "base/Runtime.h"
#include "printing/LocalPrinter.h"

namespace kv {

class PrinterStore {
 public:
  enum class Property {
    printers,
    snapshots,
    isLoading,
    error,
    refreshedAt,
    statusRefreshedAt,
    statusLoading
  };
  using Observer = std::function<void(Property)>;

  // The largest attribute snapshot kept.
  static constexpr std::size_t maxSnapshot = 1024 * 1024;

  explicit PrinterStore(asio::any_io_executor home, Clock clock = Clock(),
                        Runtime& runtime = Runtime::shared());
  PrinterStore(const PrinterStore&) = delete;
  PrinterStore& operator=(const PrinterStore&) = delete;

  // Reads the list, every queue's attributes (the program's own queues
  // excepted) and the list again. Returns at once when a full refresh is
  // running; never throws (a failure goes to error()).
  asio::awaitable<void> refresh();
  // Reads the list only. Returns at once when a status refresh is running;
  // never throws (a failure withdraws statusRefreshedAt()).
  asio::awaitable<void> refreshStatus();

  // On the home executor only.
  const std::vector<LocalPrinter>& printers() const { return printers_; }
  // Queue name to its Get-Printer-Attributes answer as binary IPP.
  const std::map<std::string, Bytes>& snapshots() const { return snapshots_; }
  bool isLoading() const { return isLoading_; }
  const std::optional<std::string>& error() const { return error_; }
  std::optional<double> refreshedAt() const { return refreshedAt_; }
  std::optional<double> statusRefreshedAt() const { return statusRefreshedAt_; }
  bool statusLoading() const { return statusLoading_; }

  // Observers hear of every assignment to printers and of every change of the
  // other properties; returns an id for unobserve.
  std::size_t observe(Observer observer);
  void unobserve(std::size_t id);

 private:
  struct FullResult {
    std::vector<LocalPrinter> printers;
    std::map<std::string, Bytes> snapshots;
  };
  static FullResult readAll();

  template <class T>
  void change(T& field, T value, Property property);
  void notify(Property property);

  asio::any_io_executor home_;
  Clock clock_;
  Runtime& runtime_;

  std::vector<LocalPrinter> printers_;
  std::map<std::string, Bytes> snapshots_;
  bool isLoading_ = false;
  std::optional<std::string> error_;
  std::optional<double> refreshedAt_;
  std::optional<double> statusRefreshedAt_;
  bool statusLoading_ = false;

  std::map<std::size_t, Observer> observers_;
  std::size_t nextObserver_ = 1;
};

}  // namespace kv
