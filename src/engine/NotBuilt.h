// The internal failure of an engine operation whose body this build does not
// hold yet; the tick shows it as the room's error text.
#pragma once

#include <string>

#include "records/TransferError.h"

namespace kv {

[[noreturn]] inline void notBuilt(const char* operation) {
  throw TransferError(std::string(operation) + ": not built");
}

}  // namespace kv
