// The one release function of the KV… bridge layers: strings and byte buffers
// that a bridge function hands to its caller are released with KVFreeBytes.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Frees a buffer or string returned by a KV… function; NULL is allowed.
void KVFreeBytes(void* bytes);

#ifdef __cplusplus
}
#endif
