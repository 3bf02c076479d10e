// The local CUPS queues as plain records: the one way the program lists the
// printers of this computer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Json.h"
#include "printing/PrinterBridge.h"

namespace kv {

// Listing the printers failed because CUPS could not be asked.
class PrinterError : public std::runtime_error {
 public:
  enum class Kind { unavailable };
  static constexpr const char* unavailableText =
      "Das lokale Drucksystem konnte nicht abgefragt werden.";

  explicit PrinterError(Kind kind = Kind::unavailable)
      : std::runtime_error(unavailableText), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct LocalPrinter {
  std::string id;               // queue name
  std::string name;             // printer-info, else the queue name
  std::string location;         // "" when absent
  std::string model;            // make and model, "" when absent
  std::string reasons;          // printer-state-reasons, comma-separated, "" when absent
  std::int32_t state = 0;       // 3 idle, 4 processing, 5 stopped, 0 unknown
  std::int32_t accepting = -1;  // 1 true, 0 false, -1 unknown
  bool isDefault = false;

  // Blocking. The queues sorted by name in the locale's natural order (case
  // not decisive, digit runs by value), stable for names that compare equal.
  // Throws PrinterError when CUPS cannot be asked; no queues is an empty list.
  static std::vector<LocalPrinter> read();

  // One bridge record as a printer.
  static LocalPrinter from(const KVPrinterRecord& record);
  // Stable sort by name in the natural order of the current locale.
  static void sortByName(std::vector<LocalPrinter>& printers);

  // The output form (never read back): "id", "name", "location", "model",
  // "reasons", "state", "accepting", "isDefault".
  Json toJson() const;

  friend bool operator==(const LocalPrinter&, const LocalPrinter&) = default;
};

}  // namespace kv
