// What the relay client needs of the device credentials: the device key and
// the memory of room bindings, both kept on the credentials' executor.
#pragma once

#include <asio.hpp>
#include <string>

#include "base/Bytes.h"

namespace kv::RelayDevice {

asio::awaitable<Bytes> key();
asio::awaitable<bool> needsBinding(std::string entry);
asio::awaitable<void> bound(std::string entry);

}  // namespace kv::RelayDevice
