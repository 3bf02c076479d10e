// Read-only view of a printer's attribute set (a Get-Printer-Attributes answer)
// with the facts derived from it: the configuration id that decides when the
// peer's queue is rebuilt, colour, and the reported supplies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/IPPMessage.h"

namespace kv {

struct PrinterSupply {
  std::int64_t id = 0;  // position in the marker lists, from 0
  std::string name;
  std::optional<std::string> color;
  std::optional<std::int64_t> percent;  // 0 to 100 only
  bool waste = false;

  std::string displayName() const;
  friend bool operator==(const PrinterSupply&, const PrinterSupply&) = default;
};

struct PrinterAttributes {
  IPPMessage message;

  // SHA-256 (64 lower-case hex digits) over the attributes that shape the queue
  // and its PPD: "-supported", "-default", media-col-database and
  // printer-make-and-model, in wire order.
  std::string configurationID() const;
  bool color() const;
  std::vector<PrinterSupply> supplies() const;  // at most 32
};

}  // namespace kv
