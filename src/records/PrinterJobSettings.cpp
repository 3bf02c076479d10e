/*
 * Reduces a job's IPP attributes to a canonical template and turns a request into print options
 * checked against the host. options builds the template with makeTemplate, fills the basic fields
 * from the request, the host's defaults or fixed values, and then compares them with the host's
 * supported lists. validate runs template bytes through makeTemplate again and compares the
 * result, so a change to what makeTemplate emits also changes which templates are accepted.
 * validateConsistency makes sure that a template and the basic fields do not say different things.
 */
#include "records/PrinterJobSettings.h"

#include <algorithm>

#include "base/Utf8.h"
#include "records/TransferError.h"

namespace kv::PrinterJobSettings {

namespace {

constexpr int maxCollectionDepth = 8;
// The header of the incoming message is not copied, so equal attributes give equal bytes whatever
// header they came with, and validate refuses a template with a different one.
const Bytes templateHeader = {0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<std::string> firstString(const IPPMessage& message, std::string_view name) {
  auto texts = message.strings(name);
  if (texts.empty()) return std::nullopt;
  return texts.front();
}

[[noreturn]] void refuse(const std::string& message) {
  throw TransferError(message);
}

}  // namespace

std::optional<Bytes> makeTemplate(const IPPMessage& message) {
  int group = -1;  // none before the first delimiter
  int depth = 0;
  bool taken = false;
  IPPMessage result;
  result.header = templateHeader;
  result.parts.push_back(IPPMessage::Part::delimiter(ipptag::jobGroup));
  for (const auto& part : message.parts) {
    if (part.isDelimiter()) {
      if (depth > 0) throw IPPError::malformed();
      group = part.tag;
      taken = false;
      continue;
    }
    // Only a named part outside a collection starts a new attribute. Further values and collection
    // members keep the decision made for it, so an admitted media-col travels with everything up
    // to its end marker.
    if (depth == 0 && !part.name.empty()) {
      taken = group == ipptag::jobGroup && contains(names, utf8::repair(toString(part.name)));
    }
    if (taken) result.parts.push_back(part);
    if (part.tag == ipptag::begCollection || part.tag == ipptag::endCollection) {
      depth += part.tag == ipptag::begCollection ? 1 : -1;
      // Attributes that are not taken are checked too. The eighth nested begin marker brings depth
      // to 8 and passes, the ninth throws, and an end marker without a begin gives -1 and throws.
      if (depth > maxCollectionDepth || depth < 0 || !part.value.empty()) {
        throw IPPError::malformed();
      }
    }
  }
  if (depth != 0) throw IPPError::malformed();
  // The one part is the job group delimiter pushed above, so nothing was admitted.
  if (result.parts.size() == 1) return std::nullopt;
  Bytes bytes = result.encoded();
  if (bytes.size() > maxTemplateSize) refuse(TransferText::tooManySettings);
  return bytes;
}

void validate(ByteView bytes) {
  if (bytes.size() > maxTemplateSize) throw IPPError::malformed();
  IPPMessage message = IPPMessage::parse(bytes);
  if (!message.document.empty()) refuse(TransferText::invalidPrintOptions);
  auto remade = makeTemplate(message);
  if (!remade || !std::equal(remade->begin(), remade->end(), bytes.begin(), bytes.end())) {
    refuse(TransferText::invalidPrintOptions);
  }
}

void validateConsistency(ByteView bytes, const PrintOptions& options) {
  IPPMessage message = IPPMessage::parse(bytes);
  if (!message.values("copies").empty()) {
    auto copies = message.numbers("copies");
    // copies is present here, so it must hold exactly one number: a list of 2 and 2 is refused
    // even when options.copies is 2.
    if (copies.size() != 1 || copies.front() != options.copies) {
      refuse(TransferText::contradictoryCopies);
    }
  }
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"sides", &options.sides}, {"media", &options.media}, {"print-color-mode", &options.color}};
  for (const auto& [name, value] : texts) {
    if (message.values(name).empty()) continue;
    auto found = message.strings(name);
    if (found.size() != 1 || found.front() != *value) {
      refuse(TransferText::contradictorySettings);
    }
  }
}

PrintOptions options(const IPPMessage& request,
                     const std::optional<PrinterCapability>& capability) {
  std::optional<IPPMessage> host;
  if (capability) host = IPPMessage::parse(capability->ipp);

  auto jobTemplate = makeTemplate(request);
  // A missing settingsVersion differs from 2 as well, so such a host gets only the basic four:
  // copies alone passes, copies with print-quality is refused.
  if (jobTemplate && (!capability || capability->settingsVersion != 2)) {
    IPPMessage parsed = IPPMessage::parse(*jobTemplate);
    for (auto name : names) {
      if (!contains(basic, name) && !parsed.values(name).empty()) {
        refuse(TransferText::updateHostApp);
      }
    }
  }

  auto hostText = [&host](std::string_view name) -> std::optional<std::string> {
    return host ? firstString(*host, name) : std::nullopt;
  };
  PrintOptions result;
  if (auto copies = request.numbers("copies"); !copies.empty()) result.copies = copies.front();
  result.sides =
      firstString(request, "sides").value_or(hostText("sides-default").value_or("one-sided"));
  result.media = firstString(request, "media")
                     .value_or(hostText("media-default").value_or("iso_a4_210x297mm"));
  result.color = firstString(request, "print-color-mode")
                     .value_or(hostText("print-color-mode-default").value_or("auto"));
  result.jobTemplate = std::move(jobTemplate);
  result.validate();

  if (!host) return result;

  const bool mediaCol = !request.values("media-col").empty();
  const std::pair<std::string_view, const std::string*> basicChecks[] = {
      {"sides", &result.sides}, {"media", &result.media}, {"print-color-mode", &result.color}};
  for (const auto& [name, value] : basicChecks) {
    // With media-col in the request, media may be just the default filled in above, so it is not
    // held against the host's list.
    if (name == "media" && mediaCol) continue;
    if (name == "print-color-mode" && *value == "auto") continue;
    auto supported = host->strings(std::string(name) + "-supported");
    // An empty list refuses nothing. Filled-in values are checked too: with neither media nor
    // media-col in the request and no media-default, iso_a4_210x297mm is refused when the host
    // lists only na_letter_8.5x11in.
    if (!supported.empty() && !contains(supported, *value)) {
      refuse(TransferText::unsupportedSetting + *value + ".");
    }
  }

  // These have no fallback value, so only what the request names is checked.
  static constexpr std::array<std::string_view, 6> optionTable = {"media-source",
                                                                  "media-type",
                                                                  "output-bin",
                                                                  "print-scaling",
                                                                  "print-content-optimize",
                                                                  "print-rendering-intent"};
  for (auto name : optionTable) {
    auto requested = firstString(request, name);
    if (!requested) continue;
    auto supported = host->strings(std::string(name) + "-supported");
    if (!supported.empty() && !contains(supported, *requested)) {
      refuse(TransferText::unsupportedOption + *requested + ".");
    }
  }

  if (auto resolution = request.values("printer-resolution"); !resolution.empty()) {
    auto supported = host->values("printer-resolution-supported");
    bool found = std::any_of(supported.begin(), supported.end(), [&](const IPPValue& v) {
      return v.value == resolution.front().value;
    });
    if (!supported.empty() && !found) refuse(TransferText::unsupportedResolution);
  }

  if (auto quality = request.numbers("print-quality"); !quality.empty()) {
    auto supported = host->numbers("print-quality-supported");
    if (!supported.empty() && !contains(supported, quality.front())) {
      refuse(TransferText::unsupportedQuality);
    }
  }
  return result;
}

}  // namespace kv::PrinterJobSettings
