// A relay reply whose HTTP status lies outside 200-299 (redirects included,
// since they are never followed).
#pragma once

#include <stdexcept>
#include <string>

#include "base/Bytes.h"

namespace kv {

struct RelayFailure : std::runtime_error {
  RelayFailure(int status, std::string detail);

  // The relay's own explanation ("error" of its JSON reply) or the fixed
  // "Anfrage fehlgeschlagen". The explanation counts only when the reply is a
  // non-empty JSON object of texts alone that holds "error".
  static RelayFailure fromReply(int status, ByteView body);

  // "Kestrovane: <detail> (<status>)", what the user sees.
  std::string errorDescription() const { return what(); }

  int status;
  std::string detail;
};

}  // namespace kv
