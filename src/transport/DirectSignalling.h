// The session description as it travels through the relay's signal mailboxes:
// sealed under the connection's key with the context "signal/<session>/<role of
// the writer>", inside a SignalPacket that names the session in clear. Each
// side writes its own mailbox ("v2/rooms/<room>/signal/<role>") and reads the
// other side's.
#pragma once

#include <string>

#include "base/Json.h"

namespace kv {

struct DirectDescription {
  std::string session;
  std::string sdp;       // complete, with all candidates
  std::string type;      // "offer" (peer) or "answer" (host)
  double createdAt = 0;  // the peer session's creation time, not the time of writing

  Json toJson() const;
  static DirectDescription read(const JsonReader& reader);
  static DirectDescription fromJson(const Json& json) { return read(JsonReader(json)); }
};

}  // namespace kv
