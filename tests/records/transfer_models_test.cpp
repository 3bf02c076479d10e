/*
 * Checks that the transfer records survive being written to JSON and read back, and that bad input
 * is refused with an error that locates the fault without repeating the data. Sample builders
 * supply a filled and a sparse form of the connection and the job; the tests send these through
 * toJson, JSON text and fromJson and compare with the records' own equality. The malformed-input
 * test starts from the same samples and breaks one member at a time. Since the samples are shared,
 * changing a value in a builder can affect leak checks and literal JSON expectations further down.
 */
#include "records/TransferModels.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/Json.h"
#include "records/FilePayload.h"
#include "records/NativeDestinationSamples.h"
#include "records/PrinterCapability.h"

namespace kv {
namespace {

// A secret-looking value placed in the records so that error texts can be
// checked for leaks.
const std::string secret = "S3cr3tT0kenValue";

// Sets the optional members that minimalConnection leaves out, so that both forms are covered. The
// name holds non-ASCII letters and a dash, which have to survive the JSON text. The token is the
// secret-looking value, so connection JSON in the malformed cases normally carries something that
// an error text could leak.
PrinterConnection fullConnection() {
  PrinterConnection c;
  c.id = "5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10";
  c.relay = "https://relay.example.org/";
  c.role = StationRole::peer;
  c.token = secret;
  // The repeated byte 0x41 gives Base64 that starts with "QUFB". The error check searches for that
  // piece and another test compares the whole text, so all three have to change together.
  c.key = Bytes(32, 0x41);
  c.name = "Büro – Laser";
  c.localQueue = "Kestrovane_5d0f3c3e_8f35_4a8e_9a56_6a3f2f6f7f10";
  c.localPort = 18640;
  c.revoked = false;
  c.readOnly = true;
  c.allowedTestJobID = "0b7f1f0e-3a7c-4d86-bf5b-2f4f7e1f9c01";
  c.pendingRevocation = false;
  c.receiverSigningPublicKey = Bytes(32, 0x07);
  return c;
}

// Leaves localQueue, readOnly, allowedTestJobID, pendingRevocation and receiverSigningPublicKey
// unset; the test for absent optionals relies on exactly these. Port 0 is the lower end of the
// range, and revoked is true here because the full form has false.
PrinterConnection minimalConnection() {
  PrinterConnection c;
  c.id = "5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10";
  c.relay = "http://127.0.0.1:8080";
  c.role = StationRole::host;
  c.token = secret;
  c.key = Bytes(32, 0x42);
  c.name = "Drucker";
  c.localPort = 0;
  c.revoked = true;
  return c;
}

JobReport fullReport() {
  JobReport r;
  r.revision = 7;
  r.phase = JobPhase::printing;
  r.nativeJobID = 42;
  r.reasons = "job-printing";
  r.printerReasons = "none";
  r.message = "Drucksystem verarbeitet";
  // A quarter of a second is exact in a double, so a lost fraction shows up as a plain difference
  // and not as a rounding question.
  r.updatedAt = 1765000000.25;
  r.transport = "direct";
  return r;
}

// Fills the optional members too. Neighbouring values differ on purpose in effect: the report has
// revision 7 and lastRemoteRevision is 6, so a mix-up of the two breaks equality.
StoredPrintJob fullJob() {
  StoredPrintJob job;
  job.id = "0b7f1f0e-3a7c-4d86-bf5b-2f4f7e1f9c01";
  job.room = "5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10";
  job.localNumber = 12;
  job.title = "Rechnung.pdf";
  job.options.copies = 2;
  job.options.sides = "two-sided-long-edge";
  // The bytes contain zeros from the second one on, so code that treated the template as
  // zero-terminated text would cut it short and fail the round trip.
  job.options.jobTemplate = Bytes{0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
  job.ciphertext = "c2VhbGVk";
  job.report = fullReport();
  job.statusCiphertext = "c3RhdHVz";
  job.cancelCiphertext = "Y2FuY2Vs";
  job.cancelHandled = true;
  // Differs from cancelHandled, so swapping the two flags on reading or writing would be noticed.
  job.cancelUploaded = false;
  job.uploaded = true;
  job.createdAt = 1765000000.5;
  job.lastRemoteRevision = 6;
  job.payloadVersion = 2;
  job.uploadAttempted = true;
  job.direction = JobDirection::outgoing;
  job.sender = PrintSender{"Anna", "Annas Computer"};
  return job;
}

// Sets few members and leaves the rest at their defaults, options included. The empty title is a
// present value: it must come back as empty text and does not count as missing.
StoredPrintJob minimalJob() {
  StoredPrintJob job;
  job.id = "0b7f1f0e-3a7c-4d86-bf5b-2f4f7e1f9c01";
  job.room = "5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10";
  job.title = "";
  job.report.phase = JobPhase::awaitingDocument;
  job.report.updatedAt = 1;
  job.createdAt = 2;
  return job;
}

template <class Record>
Record roundTrip(const Record& record) {
  // Goes through real JSON text and the parser, so number formatting, escaping and Base64 are
  // tested as well as the member mapping. A Record needs toJson, a static fromJson and, for the
  // callers, operator==.
  return Record::fromJson(parseJson(dumpJson(record.toJson())));
}

TEST(TransferModels, EveryRecordRoundTripsThroughJson) {
  EXPECT_EQ(roundTrip(fullConnection()), fullConnection());
  EXPECT_EQ(roundTrip(minimalConnection()), minimalConnection());

  PairingInvitation invitation;
  invitation.relay = "https://relay.example.org";
  invitation.room = "5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10";
  invitation.invitation = secret;
  invitation.key = Bytes(32, 1);
  invitation.name = "Drucker";
  invitation.expires = 1765000000.75;
  EXPECT_EQ(roundTrip(invitation), invitation);
  // The first round trip ran without this key and the second runs with it, which covers both
  // states of the member.
  invitation.receiverSigningPublicKey = Bytes(32, 2);
  EXPECT_EQ(roundTrip(invitation), invitation);

  EXPECT_EQ(roundTrip(fullReport()), fullReport());
  // Starts from the full report and clears its two optional members, so a difference can come only
  // from how absence is handled.
  JobReport bare = fullReport();
  bare.nativeJobID.reset();
  bare.transport.reset();
  EXPECT_EQ(roundTrip(bare), bare);

  EXPECT_EQ(roundTrip(fullJob()), fullJob());
  EXPECT_EQ(roundTrip(minimalJob()), minimalJob());

  PrinterCapability capability;
  capability.name = "Laser";
  capability.ipp = Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03};
  capability.printerState = 3;
  capability.reasons = "none";
  capability.revision = 4;
  capability.publishedAt = 1765000000.5;
  EXPECT_EQ(roundTrip(capability), capability);
  // An unset flag must be left out and not written as false, because a reader has to be able to
  // tell "not stated" from "no".
  EXPECT_FALSE(capability.toJson().contains("readOnly"));
  capability.readOnly = true;
  capability.allowedTestJobID = "0b7f1f0e-3a7c-4d86-bf5b-2f4f7e1f9c01";
  capability.settingsVersion = 2;
  EXPECT_EQ(roundTrip(capability), capability);
  // Adds a really signed grant, so the nested object has to survive the JSON text together with
  // the capability around it.
  capability.nativeDestination =
      NativeDestinationGrant::sign(samples::lease(), samples::room, samples::privateKey());
  EXPECT_EQ(roundTrip(capability), capability);

  EncryptedSnapshot snapshot{"Y2lwaGVy", 3, 1765000000.0};
  EXPECT_EQ(roundTrip(snapshot), snapshot);
  // Covers absent ciphertext and time beside revision 0, which is a value and must still be
  // written. The expected value stands in extra parentheses because the preprocessor would
  // otherwise split the macro arguments at the commas inside the braces.
  EXPECT_EQ(roundTrip(EncryptedSnapshot{std::nullopt, 0, std::nullopt}),
            (EncryptedSnapshot{std::nullopt, 0, std::nullopt}));

  Cancellation cancellation{"0b7f1f0e-3a7c-4d86-bf5b-2f4f7e1f9c01", "cancel"};
  EXPECT_EQ(roundTrip(cancellation), cancellation);
  ConnectionTestRequest request{"n0nce", 1765000000.125};
  EXPECT_EQ(roundTrip(request), request);
  ConnectionTestResponse response{"n0nce", true, "media-empty", false, 1765000001.0};
  EXPECT_EQ(roundTrip(response), response);
  ConnectionTestUpload upload{"7c9e6679-7425-40de-944b-e07fc1f90ae7", "Y2lwaGVy"};
  EXPECT_EQ(roundTrip(upload), upload);
  ConnectionTestPacket packet{"7c9e6679-7425-40de-944b-e07fc1f90ae7", "Y2lwaGVy"};
  EXPECT_EQ(roundTrip(packet), packet);
  // A packet without content is a legal record: it becomes an empty object and reads back equal.
  EXPECT_EQ(roundTrip(ConnectionTestPacket{}), ConnectionTestPacket{});
}

TEST(TransferModels, AbsentOptionalsAreLeftOutNotWrittenAsNull) {
  auto json = minimalConnection().toJson();
  // The names are spelled as in the JSON, so a renamed member has to be changed here too; a stale
  // name would be absent in any case and the check would pass without testing anything.
  for (const char* key : {"localQueue", "readOnly", "allowedTestJobID", "pendingRevocation",
                          "receiverSigningPublicKey"})
    EXPECT_FALSE(json.contains(key)) << key;
  auto job = minimalJob().toJson();
  for (const char* key : {"ciphertext", "statusCiphertext", "cancelCiphertext", "payloadVersion",
                          "uploadAttempted", "direction", "sender"})
    EXPECT_FALSE(job.contains(key)) << key;
  EXPECT_FALSE(job["options"].contains("jobTemplate"));
  // An empty record must still be an object, not null.
  EXPECT_EQ(ConnectionTestPacket{}.toJson(), Json::object());
  // Byte fields are standard Base64 and enumerations their case names.
  auto full = fullConnection().toJson();
  // The 32 bytes of 0x41 make ten groups of three, "QUFB" each, and two left-over bytes that give
  // "QUE=", 44 characters in all.
  EXPECT_EQ(full["key"], "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=");
  EXPECT_EQ(full["role"], "peer");
  EXPECT_EQ(fullJob().toJson()["report"]["phase"], "printing");
  EXPECT_EQ(fullJob().toJson()["direction"], "outgoing");
}

TEST(TransferModels, NullOrMissingOptionalsReadAsAbsentAndUnknownMembersAreIgnored) {
  // Starts from the full job, where these members have values, so an empty result proves that the
  // null or the removal was honoured.
  auto json = fullJob().toJson();
  json["payloadVersion"] = nullptr;
  json["sender"] = nullptr;
  json.erase("uploadAttempted");
  json.erase("direction");
  // Null is accepted for the template inside options, whereas null for options itself is refused,
  // as the malformed cases show.
  json["options"]["jobTemplate"] = nullptr;
  json["somethingNew"] = {{"nested", true}};
  auto job = StoredPrintJob::fromJson(json);
  EXPECT_FALSE(job.payloadVersion);
  EXPECT_FALSE(job.sender);
  EXPECT_FALSE(job.uploadAttempted);
  EXPECT_FALSE(job.direction);
  EXPECT_FALSE(job.options.jobTemplate);
}

// One malformed input: the record, a change to its valid JSON, and the member
// path the error must name.
struct Malformed {
  const char* label;
  std::function<void(const Json&)> read;
  // Makes fresh JSON for the case, so one case's damage cannot reach the next.
  std::function<Json()> valid;
  // Edits the valid JSON in place and should cause a single fault, since the reported path is
  // compared exactly.
  std::function<void(Json&)> breakIt;
  // Members of nested records are joined with dots, as in "options.copies".
  const char* path;
};

// Drives a table of single faults through the readers. The small reader lambdas drop the record
// they get, since only the exception matters.
TEST(TransferModels, MalformedInputFailsWithAnErrorThatNamesTheMemberButNotTheInput) {
  auto connection = [] { return fullConnection().toJson(); };
  auto job = [] { return fullJob().toJson(); };
  auto report = [] { return fullReport().toJson(); };
  auto readConnection = [](const Json& j) { PrinterConnection::fromJson(j); };
  auto readJob = [](const Json& j) { StoredPrintJob::fromJson(j); };
  auto readReport = [](const Json& j) { JobReport::fromJson(j); };
  auto readSnapshot = [](const Json& j) { EncryptedSnapshot::fromJson(j); };
  auto readResponse = [](const Json& j) { ConnectionTestResponse::fromJson(j); };
  auto readUpload = [](const Json& j) { ConnectionTestUpload::fromJson(j); };
  auto snapshot = [] { return EncryptedSnapshot{"Y2lwaGVy", 3, 5.0}.toJson(); };
  auto capability = [] {
    // Sets only name and ipp; the other members are written from their defaults, and the loop's
    // first read confirms that this form is valid.
    PrinterCapability c;
    c.name = "Laser";
    c.ipp = Bytes{1, 2, 3};
    return c.toJson();
  };
  auto readCapability = [](const Json& j) { PrinterCapability::fromJson(j); };
  auto response = [] { return ConnectionTestResponse{"n", true, "none", false, 1.0}.toJson(); };
  auto upload = [] { return ConnectionTestUpload{"id", "Y2lwaGVy"}.toJson(); };

  // The cases pin down strict reading. Types are not converted: "false" is no boolean, 1 is no
  // flag and "42" is no number. Whole-number members refuse fractions, and a port of 70000 exceeds
  // 65535. Enumeration names must match exactly, so "Host" and "queued " with its trailing space
  // fail. Base64 must use the standard alphabet, without "-" or "_". Some bad values contain the
  // secret, so an error that quoted its input would be caught.
  std::vector<Malformed> cases = {
      {"token missing", readConnection, connection, [](Json& j) { j.erase("token"); }, "token"},
      {"token null", readConnection, connection, [](Json& j) { j["token"] = nullptr; }, "token"},
      {"token a number", readConnection, connection, [](Json& j) { j["token"] = 5; }, "token"},
      {"localPort 70000", readConnection, connection, [](Json& j) { j["localPort"] = 70000; },
       "localPort"},
      {"localPort negative", readConnection, connection, [](Json& j) { j["localPort"] = -1; },
       "localPort"},
      {"localPort a fraction", readConnection, connection,
       [](Json& j) { j["localPort"] = 18640.5; }, "localPort"},
      {"role unknown", readConnection, connection, [](Json& j) { j["role"] = "Host"; }, "role"},
      {"key bad Base64", readConnection, connection, [](Json& j) { j["key"] = secret + "-_"; },
       "key"},
      {"key URL-safe Base64", readConnection, connection, [](Json& j) { j["key"] = "QUFB-_=="; },
       "key"},
      {"relay not a URL", readConnection, connection,
       [](Json& j) { j["relay"] = "not a url " + secret; }, "relay"},
      {"revoked a string", readConnection, connection, [](Json& j) { j["revoked"] = "false"; },
       "revoked"},
      {"readOnly a number", readConnection, connection, [](Json& j) { j["readOnly"] = 1; },
       "readOnly"},
      {"signing key bad Base64", readConnection, connection,
       [](Json& j) { j["receiverSigningPublicKey"] = "%%%%"; }, "receiverSigningPublicKey"},
      {"uploaded missing", readJob, job, [](Json& j) { j.erase("uploaded"); }, "uploaded"},
      {"localNumber a fraction", readJob, job, [](Json& j) { j["localNumber"] = 1.5; },
       "localNumber"},
      {"options copies missing", readJob, job, [](Json& j) { j["options"].erase("copies"); },
       "options.copies"},
      {"options null", readJob, job, [](Json& j) { j["options"] = nullptr; }, "options"},
      {"template bad Base64", readJob, job, [](Json& j) { j["options"]["jobTemplate"] = "A"; },
       "options.jobTemplate"},
      {"report phase unknown", readJob, job, [](Json& j) { j["report"]["phase"] = "queued "; },
       "report.phase"},
      {"direction unknown", readJob, job, [](Json& j) { j["direction"] = "sideways"; },
       "direction"},
      {"sender name missing", readJob, job, [](Json& j) { j["sender"].erase("name"); },
       "sender.name"},
      {"createdAt a string", readJob, job, [](Json& j) { j["createdAt"] = "1765000000"; },
       "createdAt"},
      {"phase capitalised", readReport, report, [](Json& j) { j["phase"] = "Queued"; }, "phase"},
      {"revision a fraction", readReport, report, [](Json& j) { j["revision"] = 2.5; }, "revision"},
      {"nativeJobID a string", readReport, report, [](Json& j) { j["nativeJobID"] = "42"; },
       "nativeJobID"},
      {"message null", readReport, report, [](Json& j) { j["message"] = nullptr; }, "message"},
      {"snapshot revision missing", readSnapshot, snapshot, [](Json& j) { j.erase("revision"); },
       "revision"},
      {"snapshot ciphertext a number", readSnapshot, snapshot, [](Json& j) { j["ciphertext"] = 1; },
       "ciphertext"},
      {"capability ipp missing", readCapability, capability, [](Json& j) { j.erase("ipp"); },
       "ipp"},
      {"capability ipp bad Base64", readCapability, capability, [](Json& j) { j["ipp"] = "AQID!"; },
       "ipp"},
      {"capability state a fraction", readCapability, capability,
       [](Json& j) { j["printerState"] = 3.5; }, "printerState"},
      {"capability settingsVersion a string", readCapability, capability,
       [](Json& j) { j["settingsVersion"] = "2"; }, "settingsVersion"},
      {"response queuePresent null", readResponse, response,
       [](Json& j) { j["queuePresent"] = nullptr; }, "queuePresent"},
      {"upload ciphertext missing", readUpload, upload, [](Json& j) { j.erase("ciphertext"); },
       "ciphertext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json json = c.valid();
    // Without this read, a sample that was already invalid could make the case pass for the wrong
    // reason.
    c.read(json);  // the unbroken form reads
    c.breakIt(json);
    try {
      c.read(json);
      // Reached only if the read succeeded. It records a failure and lets the remaining cases run.
      ADD_FAILURE() << "read did not fail";
    } catch (const JsonError& error) {
      // A different exception type is not caught here and fails the test, so JsonError is part of
      // what is checked.
      EXPECT_EQ(error.path, c.path);
      std::string text = error.what();
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
      // "QUFB" begins both the sample key in Base64 and the URL-safe bad key, so this finds key
      // material quoted in the error.
      EXPECT_EQ(text.find("QUFB"), std::string::npos) << text;
    }
  }
}

TEST(TransferModels, ACapabilityIsPublishedWhenItIsMade) {
  ManualClock clock(1765000123.25);
  EXPECT_EQ(PrinterCapability(clock.clock()).publishedAt, 1765000123.25);
  // The default constructor takes the system time, which cannot be predicted, so it is bracketed
  // by two readings. The bounds are inclusive because the clock may not advance between the calls.
  auto before = Clock::systemNow();
  PrinterCapability made;
  EXPECT_GE(made.publishedAt, before);
  EXPECT_LE(made.publishedAt, Clock::systemNow());
}

TEST(TransferModels, ACapabilityWithAMalformedGrantFailsToReadAsAWhole) {
  PrinterCapability capability;
  capability.name = "Laser";
  capability.nativeDestination =
      NativeDestinationGrant::sign(samples::lease(), samples::room, samples::privateKey());
  auto json = capability.toJson();
  // Shows that the signed grant reads before it is changed, so the next failure comes from the
  // added member.
  EXPECT_NO_THROW(PrinterCapability::fromJson(json));
  json["nativeDestination"]["extra"] = 1;  // grants are read strictly
  // Unknown members are ignored in a job but not in a grant, and the failure is not softened to a
  // capability without a grant. The check leaves the exact exception type open.
  EXPECT_THROW(PrinterCapability::fromJson(json), std::exception);
  // Null replaces the broken grant and means that there is none, so the capability reads again.
  json["nativeDestination"] = nullptr;
  EXPECT_FALSE(PrinterCapability::fromJson(json).nativeDestination);
}

TEST(TransferModels, ARecordThatIsNotAnObjectFails) {
  // All four are valid JSON texts, so it is the kind of the top-level value that has to be
  // refused.
  for (const char* text : {"[]", "\"x\"", "null", "3"})
    EXPECT_THROW(JobReport::fromJson(parseJson(text)), JsonError) << text;
}

// The round-trip tests rest on this equality: a field missing from the comparison could be lost in
// JSON without a test noticing.
TEST(TransferModels, ReportEqualityCoversEveryField) {
  JobReport a = fullReport();
  // One change per field; a new JobReport field needs its own entry. The step of 0.001 s is far
  // above the spacing of doubles near 1765000000, about 0.00000024, so it really changes the
  // value.
  std::vector<std::function<void(JobReport&)>> changes = {
      [](JobReport& r) { r.revision++; },
      [](JobReport& r) { r.phase = JobPhase::paused; },
      [](JobReport& r) { r.nativeJobID.reset(); },
      [](JobReport& r) { r.reasons += "x"; },
      [](JobReport& r) { r.printerReasons += "x"; },
      [](JobReport& r) { r.message += "x"; },
      [](JobReport& r) { r.updatedAt += 0.001; },
      [](JobReport& r) { r.transport = "proxy"; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    JobReport b = a;
    changes[i](b);
    EXPECT_NE(a, b) << "change " << i;
  }
  // Shows that equal reports compare equal, which the loop alone would not: a comparison that
  // always said "different" would pass it.
  EXPECT_EQ(a, fullReport());
}

// Matching is exact, with no trimming or change of case. An unknown name gives an empty result,
// which the caller has to check.
TEST(TransferModels, RolesReadOnlyTheirCaseNames) {
  EXPECT_EQ(stationRoleFromString("host"), StationRole::host);
  EXPECT_EQ(stationRoleFromString("peer"), StationRole::peer);
  EXPECT_FALSE(stationRoleFromString("Peer"));
  EXPECT_FALSE(stationRoleFromString("peer "));
  EXPECT_EQ(opposite(StationRole::host), StationRole::peer);
}

}  // namespace
}  // namespace kv
