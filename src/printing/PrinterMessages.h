// Short German hints for a printer's state reasons, for readiness checks and
// status lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::PrinterMessages {

// The hint for the first matching group of keywords (case ignored, plain
// substrings of the comma-separated reasons), or none.
std::optional<std::string> explain(std::string_view reasons);

}  // namespace kv::PrinterMessages
