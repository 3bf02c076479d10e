// Feeds arbitrary bytes to the strict readers of the native managed registry and
// of a native destination grant. Only their own failures may come out; a grant
// that reads must write and read back unchanged.
#include <cstdint>
#include <cstdlib>

#include "base/Crypto.h"
#include "base/Json.h"
#include "records/NativeDestinationGrant.h"
#include "records/NativeManagedRegistry.h"

namespace {

constexpr double now = 1767225000;

template <class F>
void expectOwnFailures(F body) {
  try {
    body();
  } catch (const kv::NativeManagedRegistry::Error&) {
  } catch (const kv::NativeDestinationGrant::Error&) {
  } catch (const kv::NativeDestinationLease::Error&) {
  } catch (const kv::JsonError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kv::ByteView bytes(data, size);
  expectOwnFailures([&] { kv::NativeManagedRegistry::verifiedDescriptors(bytes, now); });
  expectOwnFailures([&] {
    auto json = kv::parseJson(kv::toString(bytes));
    auto grant = kv::NativeDestinationGrant::fromJson(json);
    auto again = kv::NativeDestinationGrant::fromJson(kv::parseJson(grant.toJson().dump()));
    if (!(again == grant)) std::abort();
    expectOwnFailures([&] {
      grant.verify(kv::Bytes(32, 0), grant.payload.shareID, grant.payload.capabilityRevision, now,
                   now);
    });
  });
  return 0;
}
