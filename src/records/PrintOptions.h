// The options of one print job: the four basic IPP job attributes as plain
// fields and, optionally, the job template with the job's further admitted
// attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Bytes.h"
#include "base/Json.h"

namespace kv {

struct PrintOptions {
  std::int64_t copies = 1;
  std::string sides = "one-sided";
  std::string media = "iso_a4_210x297mm";
  std::string color = "auto";  // print-color-mode
  std::optional<Bytes> jobTemplate;

  // Throws TransferError "Ungültige Druckeinstellungen." for basic fields outside
  // their rules; a template's own errors pass through.
  void validate() const;

  // The record's JSON form; reading throws JsonError.
  static PrintOptions read(const JsonReader& reader);
  Json toJson() const;

  friend bool operator==(const PrintOptions&, const PrintOptions&) = default;
};

}  // namespace kv
