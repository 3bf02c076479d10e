// The direct transport's owner of one peer-bridge handle. The handle lives as
// long as this object: dropping the last reference destroys the data channel
// and the peer connection. Used only on the transport's serial executor, so no
// call on the handle can race with its destruction.
#pragma once

#include <cstdint>
#include <string>

#include "base/Bytes.h"
#include "transport/DirectBridge.h"

namespace kv {

class NativeDirectPeer {
 public:
  // Takes ownership of handle (not NULL).
  explicit NativeDirectPeer(KVPeer* handle) : handle_(handle) {}
  ~NativeDirectPeer() { KVPeerDestroy(handle_); }
  NativeDirectPeer(const NativeDirectPeer&) = delete;
  NativeDirectPeer& operator=(const NativeDirectPeer&) = delete;

  KVPeer* handle() const { return handle_; }

  // Applies the remote description. Throws TransferError "Ungültiger
  // Verbindungsaufbau." when sdp has 65536 bytes or more, type is neither
  // "offer" nor "answer" (both checked before the bridge is asked), or the
  // bridge refuses it.
  void setRemote(const std::string& sdp, const std::string& type);
  // KVPeerSend: 0 sent, 1 busy (try again), negative when closed or failed.
  std::int32_t send(ByteView data);

 private:
  KVPeer* handle_;
};

}  // namespace kv
