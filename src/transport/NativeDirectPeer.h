// The direct transport's owner of one peer-bridge handle. The handle lives as
// long as this object: dropping the last reference destroys the data channel
// and the peer connection. Used only on the transport's serial executor, so no
// call on the handle can race with its destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Bytes.h"
#include "transport/DirectBridge.h"
#include "transport/DirectWake.h"

namespace kv {

class NativeDirectPeer {
 public:
  // Takes ownership of handle (not NULL).
  explicit NativeDirectPeer(KVPeer* handle) : handle_(handle) {}
  ~NativeDirectPeer() { KVPeerDestroy(handle_); }  // before wake_ goes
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
  // Every message that arrives notifies `wake` (kept alive as long as this).
  // Set once, right after creation; later calls change nothing.
  void notifyOnMessage(std::shared_ptr<DirectWake> wake);

 private:
  KVPeer* handle_;
  // Released after the handle is destroyed, so no notice outlives it.
  std::shared_ptr<DirectWake> wake_;
};

}  // namespace kv
