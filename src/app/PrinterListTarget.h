// The printer row a rename or removal acts on: a remote printer this computer
// uses (a peer connection) or one of this computer's own CUPS printers.
//
//   model->removePrinter(kv::PrinterListTarget::remote(connection));
#pragma once

#include <utility>
#include <variant>

#include "printing/LocalPrinter.h"
#include "records/TransferModels.h"

namespace kv {

class PrinterListTarget {
 public:
  static PrinterListTarget remote(PrinterConnection connection) {
    return PrinterListTarget(std::move(connection));
  }
  static PrinterListTarget local(LocalPrinter printer) {
    return PrinterListTarget(std::move(printer));
  }

  bool isRemote() const { return std::holds_alternative<PrinterConnection>(value_); }
  // The connection of a remote row, nullptr for a local one.
  const PrinterConnection* connection() const { return std::get_if<PrinterConnection>(&value_); }
  // The printer of a local row, nullptr for a remote one.
  const LocalPrinter* printer() const { return std::get_if<LocalPrinter>(&value_); }

  friend bool operator==(const PrinterListTarget&, const PrinterListTarget&) = default;

 private:
  explicit PrinterListTarget(PrinterConnection connection) : value_(std::move(connection)) {}
  explicit PrinterListTarget(LocalPrinter printer) : value_(std::move(printer)) {}
  std::variant<PrinterConnection, LocalPrinter> value_;
};

}  // namespace kv
