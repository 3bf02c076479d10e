// What the host publishes about its printer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Bytes.h"
#include "base/Clock.h"
#include "base/Json.h"
#include "records/NativeDestinationGrant.h"

namespace kv {

struct PrinterCapability {
  // A capability made now: its publication time comes from the caller's clock
  // (the system's when none is given).
  PrinterCapability() = default;
  explicit PrinterCapability(const Clock& clock) : publishedAt(clock.now()) {}

  std::string name;
  Bytes ipp;  // the printer's attribute set as a binary IPP message
  std::int64_t printerState = 0;
  std::string reasons;
  std::int64_t revision = 0;
  double publishedAt = Clock::systemNow();
  std::optional<bool> readOnly;
  std::optional<std::string> allowedTestJobID;
  // 2 when the host takes every job-template attribute; otherwise only the basic four.
  std::optional<std::int64_t> settingsVersion;
  // A signed grant for a native destination; read strictly, so a capability
  // whose grant breaks the grant's rules fails to read as a whole.
  std::optional<NativeDestinationGrant> nativeDestination;

  // The record's JSON form ("ipp" as standard Base64); reading throws JsonError.
  Json toJson() const;
  static PrinterCapability read(const JsonReader& reader);
  static PrinterCapability fromJson(const Json& json) { return read(JsonReader(json)); }

  friend bool operator==(const PrinterCapability&, const PrinterCapability&) = default;
};

}  // namespace kv
