/*
 * Maps the provisioning and its routes to JSON and back without judging the values. Duplicate
 * rooms, malformed ids or a wrong origin get through here and are caught later, when
 * NativeDestinationPublisher makes a grant.
 */
#include "records/NativeDestinationProvisioning.h"

namespace kv {

Json NativeDestinationProvisioning::Route::toJson() const {
  return JsonWriter()
      .set("room", room)
      .set("origin", origin)
      .set("route", route)
      .set("expiresAt", expiresAt)
      .set("revoked", revoked)
      .json();
}

NativeDestinationProvisioning::Route NativeDestinationProvisioning::Route::read(
    const JsonReader& reader) {
  // Starts from the defaults, but each member is then required, so no default stands in for a
  // missing one.
  Route route;
  route.room = reader.required<std::string>("room");
  route.origin = reader.required<std::string>("origin");
  route.route = reader.required<std::string>("route");
  route.expiresAt = reader.required<double>("expiresAt");
  route.revoked = reader.required<bool>("revoked");
  return route;
}

Json NativeDestinationProvisioning::toJson() const {
  return JsonWriter()
      .set("version", version)
      .set("receiverID", receiverID)
      .setArray("routes", routes, [](const Route& route) { return route.toJson(); })
      .json();
}

NativeDestinationProvisioning NativeDestinationProvisioning::read(const JsonReader& reader) {
  NativeDestinationProvisioning provisioning;
  // Another version number is read without complaint; grant refuses anything but 1.
  provisioning.version = reader.requiredInt<std::int64_t>("version");
  provisioning.receiverID = reader.required<std::string>("receiverID");
  // The routes keep the order of the file.
  provisioning.routes =
      reader.requiredArray("routes", [](JsonReader& item) { return Route::read(item); });
  return provisioning;
}

}  // namespace kv
