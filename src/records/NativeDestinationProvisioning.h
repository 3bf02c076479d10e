// The station's provisioning of native destinations: the file
// "native-provisioning/destinations.json" below the storage root, which the
// program reads but never writes. Reading checks the JSON form only; the rules
// on the values are checked when a grant is made (NativeDestinationPublisher).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Json.h"

namespace kv {

struct NativeDestinationProvisioning {
  // One share's endpoint.
  struct Route {
    std::string room;    // the share's connection id
    std::string origin;  // "ipps://" host ":" port
    std::string route;   // "/native-ipp/v1/" room "/" token "/ipp/print"
    double expiresAt = 0;
    bool revoked = false;

    Json toJson() const;
    static Route read(const JsonReader& reader);
    friend bool operator==(const Route&, const Route&) = default;
  };

  std::int64_t version = 1;
  std::string receiverID;  // the station's provisioning id
  std::vector<Route> routes;

  Json toJson() const;
  // Every member required and non-null; unknown members are ignored. Throws
  // JsonError.
  static NativeDestinationProvisioning read(const JsonReader& reader);
  static NativeDestinationProvisioning fromJson(const Json& json) { return read(JsonReader(json)); }
  friend bool operator==(const NativeDestinationProvisioning&,
                         const NativeDestinationProvisioning&) = default;
};

}  // namespace kv
