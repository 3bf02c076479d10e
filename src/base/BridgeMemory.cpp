/*
 * Releases with free, so the buffers must come from malloc's family.
 */
#include "base/BridgeMemory.h"

#include <cstdlib>

extern "C" void KVFreeBytes(void* bytes) { std::free(bytes); }
