// The loopback IPP printer's attributes: the host printer's own attribute set
// from its published capability, with the attributes that describe its
// endpoint and job handling replaced by the loopback printer's.
#include <algorithm>
#include <array>

#include "base/Utf8.h"
#include "engine/EngineText.h"
#include "engine/PrintIPPService.h"
#include "records/PrinterJobSettings.h"

namespace kv {

namespace {

// Never taken from the host's set: the first 17 are given again with local
// values, the others are left out (they would point at the host's printer or
// offer what the loopback printer does not do).
constexpr std::array<std::string_view, 30> replacedNames = {
    "printer-uri-supported",
    "printer-name",
    "printer-info",
    "printer-more-info",
    "printer-icons",
    "printer-supply-info-uri",
    "printer-strings-uri",
    "printer-strings-languages-supported",
    "compression-supported",
    "number-up-supported",
    "number-up-default",
    "page-ranges-supported",
    "orientation-requested-supported",
    "orientation-requested-default",
    "job-hold-until-supported",
    "job-hold-until-default",
    "job-password-supported",
    "job-password-encryption-supported",
    "job-password-repertoire-configured",
    "job-password-repertoire-supported",
    "job-creation-attributes-supported",
    "operations-supported",
    "printer-is-accepting-jobs",
    "queued-job-count",
    "printer-is-shared",
    "printer-is-temporary",
    "uri-authentication-supported",
    "uri-security-supported",
    "document-format-supported",
    "multiple-document-jobs-supported",
};

// An exact, case-sensitive comparison, so a host attribute spelled any other way is passed
// through. An empty name matches nothing.
bool replaced(std::string_view name) {
  return std::find(replacedNames.begin(), replacedNames.end(), name) != replacedNames.end();
}

// One attribute with several values: the first carries the name, the others
// follow with an empty one.
template <class Values, class MakePart>
void appendValues(std::vector<IPPMessage::Part>& parts, std::string_view name, const Values& values,
                  MakePart part) {
  // For the values a, b and c under one name, the parts are (name, a), ("", b), ("", c), which is
  // how IPP encodes several values of one attribute. No values means no part at all, so the
  // attribute is then absent from the reply.
  bool first = true;
  for (const auto& value : values) {
    parts.push_back(part(first ? name : std::string_view(), value));
    first = false;
  }
}

}  // namespace

// Called from serve, so whatever is thrown here ends up in handle's failure reply. Capturing self
// keeps the service alive across the waits on the engine.
asio::awaitable<Bytes> PrintIPPService::printerResponse(IPPMessage request) {
  return executor_.run([self = shared_from_this(), request]() -> asio::awaitable<Bytes> {
    const auto& connection = self->connection_;
    auto capability = co_await self->engine_->capability(connection.id);
    if (!capability)
      co_return request.reply(serviceUnavailable, {}, EngineText::ippWaitingForCapabilities);
    // The published capability holds the host's answer as a whole encoded IPP message, so it is
    // parsed before its parts can be filtered.
    IPPMessage host = IPPMessage::parse(capability->ipp);

    using Part = IPPMessage::Part;
    // This is the reply's one printer delimiter. The host's delimiters are not copied, so kept
    // host attributes and local ones share a single group.
    std::vector<Part> parts{Part::delimiter(ipptag::printerGroup)};
    bool printerGroup = false;
    std::string current;
    for (const auto& part : host.parts) {
      if (part.isDelimiter()) {
        // Parts of the host message's other groups, such as its operation attributes, are dropped.
        printerGroup = part.tag == ipptag::printerGroup;
        current.clear();
        continue;
      }
      // A further value arrives with an empty name and belongs to the last named attribute, so the
      // name is remembered. If the host lists three values for operations-supported, the two
      // nameless ones must go with the first, or they would attach to whichever attribute was kept
      // before it.
      if (!part.name.empty()) current = utf8::repair(toString(part.name));
      if (printerGroup && !replaced(current)) parts.push_back(part);
    }

    parts.push_back(IPPMessage::attr("printer-uri-supported", self->printerURI(), ipptag::uri));
    // Only the first eight code points of the id are used, so "a1b2c3d4e5" contributes "a1b2c3d4".
    parts.push_back(IPPMessage::attr(
        "printer-name", "Kestrovane_" + std::string(utf8::cutCodePoints(connection.id, 8)),
        ipptag::nameWithoutLanguage));
    parts.push_back(
        IPPMessage::attr("printer-info", remoteText(connection.name), ipptag::textWithoutLanguage));
    // Uses the same readOnly test as serve, which refuses new jobs only when the value is exactly
    // true.
    parts.push_back(IPPMessage::boolean("printer-is-accepting-jobs", capability->readOnly != true));
    parts.push_back(IPPMessage::boolean("printer-is-shared", false));
    // Agrees with attachDocument, which turns down a Send-Document not marked as the last.
    parts.push_back(IPPMessage::boolean("multiple-document-jobs-supported", false));
    parts.push_back(IPPMessage::attr("compression-supported", "none", ipptag::keyword));
    parts.push_back(IPPMessage::integerAttr("number-up-supported", 1, ipptag::integer));
    parts.push_back(IPPMessage::integerAttr("number-up-default", 1, ipptag::integer));
    parts.push_back(IPPMessage::boolean("page-ranges-supported", false));
    parts.push_back(IPPMessage::integerAttr("job-password-supported", 0, ipptag::integer));
    // IPP pairs the values of this attribute and the next with those of printer-uri-supported by
    // position, so one URI needs one value in each.
    parts.push_back(IPPMessage::attr("uri-authentication-supported", "none", ipptag::keyword));
    parts.push_back(IPPMessage::attr("uri-security-supported", "none", ipptag::keyword));

    // The same list validateJob checks against, so the formats offered and the formats validated
    // cannot drift apart.
    appendValues(parts, "document-format-supported", documentFormats(),
                 [](std::string_view name, std::string_view format) {
                   return IPPMessage::attr(name, format, ipptag::mimeMediaType);
                 });
    // Must match the cases in serve's switch: an operation listed here without a case would be
    // offered and then answered with operationNotSupported.
    static constexpr std::array<std::int64_t, 8> operations = {
        printJob,  validateJob,      createJob, sendDocument,
        cancelJob, getJobAttributes, getJobs,   getPrinterAttributes};
    appendValues(parts, "operations-supported", operations,
                 [](std::string_view name, std::int64_t operation) {
                   return IPPMessage::integerAttr(name, operation, ipptag::enumeration);
                 });
    // A local copy, so that sorting leaves the shared name tables untouched.
    std::vector<std::string_view> settings;
    // Version 2 alone gets the full list of names; an unset or different version gets the basic
    // one.
    if (capability->settingsVersion == 2)
      settings.assign(PrinterJobSettings::names.begin(), PrinterJobSettings::names.end());
    else
      settings.assign(PrinterJobSettings::basic.begin(), PrinterJobSettings::basic.end());
    std::sort(settings.begin(), settings.end());
    appendValues(parts, "job-creation-attributes-supported", settings,
                 [](std::string_view name, std::string_view setting) {
                   return IPPMessage::attr(name, setting, ipptag::keyword);
                 });

    auto jobs = co_await self->engine_->roomJobs(connection.id);
    // Counts jobs whose phase is not terminal, the test listJobs uses by default. Five jobs with
    // three in a terminal phase give 2.
    auto waiting = std::count_if(jobs.begin(), jobs.end(),
                                 [](const auto& job) { return !job.report.phase.terminal(); });
    parts.push_back(IPPMessage::integerAttr("queued-job-count", waiting, ipptag::integer));
    co_return request.reply(successfulOk, parts);
  });
}

}  // namespace kv
