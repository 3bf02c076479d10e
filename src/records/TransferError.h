// The program-wide error that carries one German message; its description is
// exactly that text.
#pragma once

#include <stdexcept>
#include <string>

namespace kv {

struct TransferError : std::runtime_error {
  explicit TransferError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

}  // namespace kv
