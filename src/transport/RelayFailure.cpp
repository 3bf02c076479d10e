/*
 * Builds the exception for a refused request, preferring the relay's own words over a fixed text.
 */
#include "transport/RelayFailure.h"

#include "base/Json.h"
#include "transport/RelayTexts.h"

namespace kv {

// The base class is initialised first, so the message reads detail before it is moved into the
// member.
RelayFailure::RelayFailure(int status, std::string detail)
    : std::runtime_error("Kestrovane: " + detail + " (" + std::to_string(status) + ")"),
      status(status),
      detail(std::move(detail)) {}

RelayFailure RelayFailure::fromReply(int status, ByteView body) {
  std::string detail = RelayText::requestFailed;
  try {
    Json json = parseJson(toString(body));
    bool allTexts = json.is_object() && !json.empty();
    if (allTexts) {
      for (const auto& item : json.items()) allTexts = allTexts && item.value().is_string();
    }
    // {"error":"full"} gives "full"; {"error":"full","code":5} keeps the fixed text, as does a
    // body that is not JSON.
    if (allTexts && json.contains("error")) detail = json["error"].get<std::string>();
  } catch (const JsonError&) {
  }
  return RelayFailure(status, std::move(detail));
}

}  // namespace kv
