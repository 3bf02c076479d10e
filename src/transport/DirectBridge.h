// The peer bridge: one WebRTC peer connection with at most one data channel
// behind an opaque handle, turned from callbacks into polling. The library's
// threads only record state and queue received messages under the handle's
// mutex; the owner polls from its own executor.
//
// Ownership: a handle belongs to its creator and is released only by
// KVPeerDestroy, which must not race with any other call on it. Strings and
// buffers returned by KVPeerDescription and KVPeerReceive belong to the caller
// and are released with KVFreeBytes.
#pragma once

#include "base/BridgeMemory.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVPeer KVPeer;

// Results of the library calls, next to 0 for success.
enum {
  KV_PEER_ERROR_INVALID = -1,  // bad argument or description
  KV_PEER_ERROR_FAILURE = -2,  // refused by the connection
};

// A new peer, or NULL. iceServer ("stun:host[:port]") may be NULL or empty for
// none; a server whose name cannot be found (yet) only costs the
// server-reflexive candidate, never the peer. With createChannel the peer
// offers the channel "kestrovane-v2" and starts gathering; without it, it
// answers and adopts the remote side's channel.
KVPeer* KVPeerCreate(const char* iceServer, int createChannel);
// NULL does nothing. Queued messages are freed.
void KVPeerDestroy(KVPeer* peer);
// The complete local description (all candidates), or NULL while gathering is
// not complete.
char* KVPeerDescription(KVPeer* peer);
// type is "offer" or "answer"; 0 or a negative KV_PEER_ERROR_….
int KVPeerSetRemote(KVPeer* peer, const char* sdp, const char* type);
int KVPeerIsOpen(KVPeer* peer);
// Sticky: once 1, always 1.
int KVPeerIsFailed(KVPeer* peer);
// -1 without an open channel; 1 when more than 1 MiB waits to be sent
// (nothing sent); else 0 when the message was accepted or a negative error.
int KVPeerSend(KVPeer* peer, const void* data, int length);
// The oldest received message with its length, or NULL with *length = 0.
unsigned char* KVPeerReceive(KVPeer* peer, int* length);
// notice(context) runs on a library thread after each message is queued, so
// the owner need not wait for its next poll; it must only signal. NULL stops
// the calls. A call still running returns before KVPeerDestroy does.
void KVPeerSetMessageNotice(KVPeer* peer, void (*notice)(void*), void* context);

#ifdef __cplusplus
}
#endif
