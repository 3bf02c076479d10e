// The rule a relay base URL passes before anything is sent to it: HTTPS to any
// host, plain HTTP only to this computer for local tests, and nothing but a
// scheme, host and port (path empty or "/").
#pragma once

#include <string_view>

namespace kv::RelayAddress {

// Throws TransferError when url does not qualify.
void validate(std::string_view url);

}  // namespace kv::RelayAddress
