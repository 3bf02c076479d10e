/*
 * Turns a capability into JSON and back, with toJson and read as mirror images that must use the
 * same keys. The first six fields are required on reading and the other four are optional, so a
 * field added later has to be optional too if records without it are to remain readable. The grant
 * goes through its own type's JSON form in both directions.
 */
#include "records/PrinterCapability.h"

namespace kv {

Json PrinterCapability::toJson() const {
  JsonWriter writer;
  writer.set("name", name)
      .set("ipp", ipp)
      .set("printerState", printerState)
      .set("reasons", reasons)
      .set("revision", revision)
      .set("publishedAt", publishedAt)
      .setOptional("readOnly", readOnly)
      .setOptional("allowedTestJobID", allowedTestJobID)
      .setOptional("settingsVersion", settingsVersion);
  if (nativeDestination) writer.set("nativeDestination", nativeDestination->toJson());
  return std::move(writer).json();
}

PrinterCapability PrinterCapability::read(const JsonReader& reader) {
  // Construction already stamps publishedAt with the system clock; the required read below
  // replaces it with the time in the record.
  PrinterCapability capability;
  capability.name = reader.required<std::string>("name");
  capability.ipp = reader.requiredBytes("ipp");
  capability.printerState = reader.requiredInt<std::int64_t>("printerState");
  capability.reasons = reader.required<std::string>("reasons");
  capability.revision = reader.requiredInt<std::int64_t>("revision");
  capability.publishedAt = reader.required<double>("publishedAt");
  capability.readOnly = reader.optional<bool>("readOnly");
  capability.allowedTestJobID = reader.optional<std::string>("allowedTestJobID");
  capability.settingsVersion = reader.optionalInt<std::int64_t>("settingsVersion");
  capability.nativeDestination = reader.optionalObject(
      "nativeDestination", [](JsonReader& sub) { return NativeDestinationGrant::read(sub); });
  return capability;
}

}  // namespace kv
