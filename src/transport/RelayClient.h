// Every exchange with a relay goes through RelayClient::request: the base URL
// is checked, "v1/" paths go out as "v2/", a room is bound once per relay, room
// and token before its first call, "v2/" requests are signed with the device
// key, the reply is checked (HTTP, at most 4 MiB, status 200-299) and a 403 to
// a room creation with an enrolment token enrols the device and tries once more.
//
//   RelayClient relay{connection.relay, connection.token};
//   Bytes reply = co_await relay.request("GET", "v2/rooms/" + room + "/capability");
#pragma once

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>

#include "base/Bytes.h"

namespace kv {

struct RelayClient {
  std::string base;   // scheme, host, optional port; path empty or "/"
  std::string token;  // bearer token; empty for health and the room claim

  // Returns the reply body unparsed. Throws TransferError (bad base URL, bad
  // token, "Ungültige Antwort."), RelayFailure, NetworkError, or the device
  // key's or the signature's error. May run on any executor.
  asio::awaitable<Bytes> request(std::string method, std::string path, Bytes body = {},
                                 bool binary = false) const;

  // The path as sent: "v1/" at its start becomes "v2/".
  static std::string currentPath(std::string path);
  // The room id when path needs a binding first: "v2/rooms/<UUID>/..." whose last
  // part is neither "claim" nor "bind".
  static std::optional<std::string> roomToBind(const std::string& path);
  // True for a token that can travel in the Authorization header: printable
  // ASCII without spaces (or empty).
  static bool isSendableToken(const std::string& token);

 private:
  static asio::awaitable<Bytes> run(RelayClient client, std::string method, std::string path,
                                    std::shared_ptr<const Bytes> body, bool binary);
  // Exactly one exchange: no rewriting, no binding, no enrolment.
  static asio::awaitable<Bytes> perform(RelayClient client, std::string method, std::string path,
                                        std::shared_ptr<const Bytes> body, bool binary);
};

}  // namespace kv
