#include "transport/NativeDirectPeer.h"

#include "records/TransferError.h"
#include "transport/TransportText.h"

namespace kv {

void NativeDirectPeer::setRemote(const std::string& sdp, const std::string& type) {
  if (sdp.size() >= 65536 || (type != "offer" && type != "answer") ||
      KVPeerSetRemote(handle_, sdp.c_str(), type.c_str()) != 0)
    throw TransferError(TransportText::invalidSetup);
}

std::int32_t NativeDirectPeer::send(ByteView data) {
  // Messages are at most 65536 bytes (the framing guarantees it).
  return KVPeerSend(handle_, data.data(), static_cast<int>(data.size()));
}

void NativeDirectPeer::notifyOnMessage(std::shared_ptr<DirectWake> wake) {
  // Once: a notice running on a library thread may still hold the first one.
  if (wake_ || !wake) return;
  wake_ = std::move(wake);
  KVPeerSetMessageNotice(handle_, &DirectWake::notice, wake_.get());
}

}  // namespace kv
