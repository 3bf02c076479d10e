/*
 * Carries a relay request from its path to the checked reply body. request copies the client and
 * hands over to run, which validates base and token, rewrites the path, binds the room when needed
 * and repeats a refused room creation after enrolling; each exchange in that sequence is one
 * perform. perform gathers headers and key first, then signs and sends on a worker through
 * offload. The key and the memory of bindings come from the shared DeviceCredentials.
 */
#include "transport/RelayClient.h"

#include <exception>
#include <utility>
#include <vector>

#include "base/Clock.h"
#include "base/Crypto.h"
#include "base/Runtime.h"
#include "base/Url.h"
#include "base/Uuid.h"
#include "records/DeviceCredentials.h"
#include "records/RelayAddress.h"
#include "records/TransferError.h"
#include "transport/RelayFailure.h"
#include "transport/RelaySession.h"
#include "transport/RelayTexts.h"
#include "transport/SignedRequest.h"

namespace kv {
namespace {

// Empty parts are dropped: "v2//rooms/" gives v2 and rooms, and an empty path gives no parts.
std::vector<std::string> pathParts(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string joinUrl(const std::string& base, const std::string& path) {
  std::string url = base;
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/" + path;
}

// The URL's path component, percent-decoded, as the relay sees it.
std::string signedPath(const std::string& url) {
  // An unparsable URL yields an empty path, and a path that cannot be decoded is used as it
  // stands.
  auto parsed = Url::parse(url);
  std::string raw = parsed ? parsed->path : std::string();
  auto decoded = percentDecodePath(raw);
  return decoded ? *decoded : raw;
}

std::shared_ptr<const Bytes> emptyJsonObject() {
  static const auto body = std::make_shared<const Bytes>(toBytes("{}"));
  return body;
}

}  // namespace

std::string RelayClient::currentPath(std::string path) {
  if (path.rfind("v1/", 0) == 0) path.replace(0, 3, "v2/");
  return path;
}

std::optional<std::string> RelayClient::roomToBind(const std::string& path) {
  auto parts = pathParts(path);
  // "v2/rooms" has two parts and needs no binding; "v2/rooms/ROOM" has three and does.
  if (parts.size() < 3 || parts[0] != "v2" || parts[1] != "rooms" || !isUuid(parts[2]))
    return std::nullopt;
  if (parts.back() == "claim" || parts.back() == "bind") return std::nullopt;
  return parts[2];
}

bool RelayClient::isSendableToken(const std::string& token) {
  for (char c : token) {
    // Bytes from 0x80 up fail with either kind of char: they are negative when it is signed and
    // above 0x7e when it is not.
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

asio::awaitable<Bytes> RelayClient::request(std::string method, std::string path, Bytes body,
                                            bool binary) const {
  return run(*this, std::move(method), std::move(path),
             std::make_shared<const Bytes>(std::move(body)), binary);
}

asio::awaitable<Bytes> RelayClient::run(RelayClient client, std::string method, std::string path,
                                        std::shared_ptr<const Bytes> body, bool binary) {
  RelayAddress::validate(client.base);
  // The token becomes a header line: nothing may break out of it.
  if (!isSendableToken(client.token)) throw TransferError(RelayText::invalidToken);
  // Must come before roomToBind, which knows only "v2" paths: "v1/rooms/ROOM/jobs" would otherwise
  // skip the binding.
  path = currentPath(std::move(path));

  if (auto room = roomToBind(path)) {
    std::string entry = DeviceCredentials::bindingEntry(client.base, *room, client.token);
    if (co_await DeviceCredentials::shared().needsBinding(entry)) {
      // The binding is recorded only after it succeeded. When it fails, the exception ends the
      // call before the actual request is sent, and the next request tries to bind again.
      co_await perform(client, "POST", "v2/rooms/" + *room + "/bind", emptyJsonObject(), false);
      co_await DeviceCredentials::shared().bound(entry);
    }
  }

  try {
    // method, path and body are passed as copies, not moved, because the same request may be sent
    // again below. The await must stay inside the try for the refusal to be caught.
    co_return co_await perform(client, method, path, body, binary);
  } catch (const RelayFailure& refusal) {
    // C++ forbids co_await in a catch handler, so this one only decides: rethrow, or fall through
    // to the enrolment.
    bool unenrolled =
        refusal.status == 403 && path == "v2/rooms" && method == "POST" && !client.token.empty();
    if (!unenrolled) throw;
  }
  // A device unknown to this relay: enrol with the token, then one more try.
  co_await perform(client, "POST", "v2/devices/enroll", emptyJsonObject(), false);
  // This attempt is outside the try, so a second 403 goes to the caller.
  co_return co_await perform(client, method, path, body, binary);
}

asio::awaitable<Bytes> RelayClient::perform(RelayClient client, std::string method,
                                            std::string path, std::shared_ptr<const Bytes> body,
                                            bool binary) {
  RelaySession::Exchange exchange;
  exchange.method = method;
  exchange.url = joinUrl(client.base, path);
  exchange.headers = {
      {"Authorization", "Bearer " + client.token},
      {"Content-Type", binary ? "application/octet-stream" : "application/json"},
  };
  exchange.body = std::move(body);
  std::optional<Bytes> key;
  if (path.rfind("v2/", 0) == 0) key = co_await DeviceCredentials::shared().key();

  // Signing hashes the whole body: it runs on the worker with the exchange.
  auto send = [exchange = std::move(exchange), key = std::move(key),
               token = client.token]() mutable {
    if (key) {
      // Clears this copy of the key when the block ends, also when signing throws, and so before
      // the exchange starts.
      struct Wipe {
        Bytes& key;
        ~Wipe() { secureWipe(key); }
      } wipe{*key};
      // Time and random id are taken anew in each perform, so a repeated request does not carry
      // the first one's signature headers.
      auto signedHeaders =
          SignedDeviceRequest::headers(exchange.method, signedPath(exchange.url), *exchange.body,
                                       token, *key, Clock::systemNow(), Uuid::random().lower());
      exchange.headers.insert(exchange.headers.end(), signedHeaders.begin(), signedHeaders.end());
    }
    return RelaySession::shared().perform(exchange);
  };
  RelaySession::Reply reply = co_await offload(std::move(send));
  if (reply.status < 200 || reply.status > 299)
    throw RelayFailure::fromReply(reply.status, reply.body);
  co_return std::move(reply.body);
}

}  // namespace kv
