// The printer whose information popover is open: its id (a connection id or
// a CUPS queue name), the name in the popover's header, and its attribute set
// as a binary IPP message (absent while none is known).
#pragma once

#include <optional>
#include <string>

#include "base/Bytes.h"

namespace kv::ui {

struct PrinterInfoSelection {
  std::string id;
  std::string name;
  std::optional<Bytes> data;

  friend bool operator==(const PrinterInfoSelection&, const PrinterInfoSelection&) = default;
};

}  // namespace kv::ui
