// One connection's direct session: the WebRTC peer with its channel, the
// signalling flags and the transfer tables of either side. Shared by reference;
// the session that is the connection's current one lives in
// DirectTransport's table, and dropping it destroys the WebRTC connection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/Bytes.h"
#include "records/FilePayload.h"
#include "records/TransferModels.h"
#include "transport/DirectFrame.h"
#include "transport/DirectWake.h"
#include "transport/NativeDirectPeer.h"

namespace kv {

// One block being reassembled on the host.
struct PartialDirectChunk {
  std::string request;  // of its "chunk" message, echoed in the ack
  std::int64_t total = 0;
  Bytes bytes;
};

struct DirectSession {
  std::string id;
  PrinterConnection connection;  // as it was when the session was made
  std::shared_ptr<NativeDirectPeer> peer;
  double created = 0;  // peer: when made; host: the offer's createdAt
  bool descriptionSent = false;
  bool remoteApplied = false;

  // Host: the manifest of the job being received, and the one block under way
  // (keyed "<job>/<index>").
  std::map<std::string, FileManifest> manifests;
  std::map<std::string, PartialDirectChunk> partial;
  // Peer: requests sent and not yet answered, and the replies that came.
  std::set<std::string> pending;
  std::map<std::string, DirectControl> replies;
  // Notified when a reply is stored, so the waiting request sees it at once.
  std::shared_ptr<DirectWake> replyArrived = std::make_shared<DirectWake>();

  bool open() const { return KVPeerIsOpen(peer->handle()) == 1; }
  bool failed() const { return KVPeerIsFailed(peer->handle()) == 1; }
  void clearReceiving() {
    manifests.clear();
    partial.clear();
  }
  void clearSending() {
    pending.clear();
    replies.clear();
  }

  static StationRole otherRole(StationRole role) {
    return role == StationRole::peer ? StationRole::host : StationRole::peer;
  }
  // The envelope context of what `role` seals on this session.
  std::string controlContext(StationRole role) const;
  static std::string signalContext(const std::string& session, StationRole role);
  static std::string partialKey(const std::string& job, std::int64_t index);
};

}  // namespace kv
