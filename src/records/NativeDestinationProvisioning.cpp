#include "records/NativeDestinationProvisioning.h"

#include "records/ExactMembers.h"

namespace kv {

Json NativeDestinationProvisioning::Route::toJson() const {
  Json json = Json::object();
  json["room"] = room;
  json["origin"] = origin;
  json["route"] = route;
  json["expiresAt"] = expiresAt;
  json["revoked"] = revoked;
  return json;
}

NativeDestinationProvisioning::Route NativeDestinationProvisioning::Route::fromJson(
    const Json& json, const std::string& path) {
  JsonReader reader(json, path);
  Route route;
  route.room = reader.required<std::string>("room");
  route.origin = reader.required<std::string>("origin");
  route.route = reader.required<std::string>("route");
  route.expiresAt = reader.required<double>("expiresAt");
  route.revoked = reader.required<bool>("revoked");
  return route;
}

Json NativeDestinationProvisioning::toJson() const {
  Json json = Json::object();
  json["version"] = version;
  json["receiverID"] = receiverID;
  Json list = Json::array();
  for (const auto& route : routes) list.push_back(route.toJson());
  json["routes"] = std::move(list);
  return json;
}

NativeDestinationProvisioning NativeDestinationProvisioning::fromJson(const Json& json,
                                                                      const std::string& path) {
  JsonReader reader(json, path);
  NativeDestinationProvisioning provisioning;
  provisioning.version = reader.requiredInt<std::int64_t>("version");
  provisioning.receiverID = reader.required<std::string>("receiverID");
  provisioning.routes =
      reader.requiredArray("routes", [](const Json& item, const std::string& itemPath) {
        return Route::fromJson(item, itemPath);
      });
  return provisioning;
}

}  // namespace kv
