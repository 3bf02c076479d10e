/*
 * Checks the options of a print job and converts them to and from JSON. Reading and checking are
 * separate steps: read fills the fields without applying the value rules, so validate has to be
 * called before the options are relied on.
 */
#include "records/PrintOptions.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "records/PrinterJobSettings.h"
#include "records/TransferError.h"

namespace kv {

namespace {

constexpr std::array<std::string_view, 3> allowedSides = {"one-sided", "two-sided-long-edge",
                                                          "two-sided-short-edge"};
constexpr std::array<std::string_view, 7> allowedColorModes = {"auto",
                                                               "auto-monochrome",
                                                               "color",
                                                               "monochrome",
                                                               "bi-level",
                                                               "process-bi-level",
                                                               "process-monochrome"};

// Plain ranges rather than std::isalnum, whose answer depends on the locale.
bool isMediaCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// The size is deduced, so one function serves both lists. The comparison is exact, including case.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Copies run from 1 to 100, so 0 and 101 fail. An empty media name passes, since all_of is true
// for an empty range.
void PrintOptions::validate() const {
  // Media names are ASCII only, so counting bytes is counting characters once
  // every byte has passed the character rule.
  bool valid = copies >= 1 && copies <= 100 && contains(allowedSides, sides) &&
               contains(allowedColorModes, color) && media.size() <= 128 &&
               std::all_of(media.begin(), media.end(), isMediaCharacter);
  if (!valid) throw TransferError(TransferText::invalidPrintOptions);
  // The basic fields come first, so the consistency check compares the template with values
  // already known to be within their rules.
  if (jobTemplate) {
    PrinterJobSettings::validate(*jobTemplate);
    PrinterJobSettings::validateConsistency(*jobTemplate, *this);
  }
}

PrintOptions PrintOptions::read(const JsonReader& reader) {
  PrintOptions options;
  options.copies = reader.requiredInt<std::int64_t>("copies");
  options.sides = reader.requiredString("sides");
  options.media = reader.requiredString("media");
  options.color = reader.requiredString("color");
  options.jobTemplate = reader.optionalBytes("jobTemplate");
  return options;
}

Json PrintOptions::toJson() const {
  JsonWriter writer;
  writer.set("copies", copies).set("sides", sides).set("media", media).set("color", color);
  writer.setOptional("jobTemplate", jobTemplate);
  return writer.json();
}

}  // namespace kv
