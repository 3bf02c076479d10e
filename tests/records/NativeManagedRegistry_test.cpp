/*
 * Tests the registry of managed native destinations from building and encoding it to reading its
 * bytes back as descriptors. Most tests make signed records with entry, place them in a registry
 * with a creation time and a validity, and hand its bytes to verifiedDescriptors. Faults are put
 * into a record or into the registry's JSON form; the latter reaches the reader without passing
 * the registry's constructor. Registry, lease, grant and JSON errors have separate types, so the
 * expected type also pins which layer refuses. Times derive from fixed constants, so no result
 * depends on the clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "NativeDestinationSamples.h"
#include "base/Base64.h"
#include "records/NativeManagedRegistry.h"

namespace kv {
namespace {

using Failure = NativeManagedFailure;
using LeaseFailure = NativeDestinationLease::Failure;
using GrantFailure = NativeDestinationGrant::Failure;

using samples::failureOf;
const auto registryFailureOf = failureOf<NativeManagedRegistry::Error>;

// 30 seconds after publication, so default entries were published in the reader's past and their
// leases run for another hour.
constexpr double now = samples::publishedAt + 30;

// Holds for 0 to 99: 5 gives an ending of 05. The padding keeps the UUID length and makes text
// order equal number order, which the sorting test relies on.
std::string roomNumber(int n) {
  return "00000000-0000-4000-8000-0000000000" + std::string(n < 10 ? "0" : "") + std::to_string(n);
}

// Designated initializers must follow the order of these members, so a test that sets several has
// to name them in this order.
struct EntryOptions {
  std::string name = "Drucker im Büro";
  bool revoked = false;
  double expiresAt = now + 3600;
  std::int64_t revision = 3;
  double publishedAt = samples::publishedAt;
};

// Lease and record get the same room and revision, so a test that wants them to differ changes the
// record afterwards. The name and publication time are not part of the signed lease. The record's
// constructor may throw, which DisplayNames uses.
NativeManagedRecord entry(const std::string& room, EntryOptions o = {}) {
  auto lease = samples::lease(room, o.revision, o.revoked, o.expiresAt);
  auto grant = NativeDestinationGrant::sign(lease, room, samples::privateKey());
  return NativeManagedRecord(room, o.name, samples::publicKey(), o.revision, o.publishedAt, grant);
}

// Serializes JSON as it stands, so a changed document reaches the reader with its fault intact.
Bytes bytesOf(const Json& json) {
  return toBytes(dumpJson(json));
}

// True when the member names of every object in the text, at every depth, come
// in ascending order.
bool keysSortedInText(const nlohmann::ordered_json& json) {
  // The ordered JSON type keeps members as they stand in the text; the default type sorts them
  // itself and would make this check pass for any input.
  if (json.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, value] : json.items()) {
      // Equal neighbours fail as well as descending ones. The first flag is needed because an
      // empty first name would not be greater than the empty start value.
      if (!first && !(previous < key)) return false;
      previous = key;
      first = false;
      if (!keysSortedInText(value)) return false;
    }
  } else if (json.is_array()) {
    for (const auto& value : json) {
      if (!keysSortedInText(value)) return false;
    }
  }
  return true;
}

TEST(NativeManagedRegistry, EncodedThenVerifiedGivesLiveEntriesSortedByRoom) {
  // Six entries out of room order, of which 30, 10 and 20 are live. Room 15 expires exactly at the
  // reading time, which already counts as expired.
  std::vector<NativeManagedRecord> entries = {
      entry(roomNumber(30), {.name = "C"}),
      entry(roomNumber(10), {.name = "A"}),
      entry(roomNumber(25), {.name = "revoked", .revoked = true}),
      entry(roomNumber(20), {.name = "B"}),
      entry(roomNumber(15), {.name = "expired now", .expiresAt = now}),
      entry(roomNumber(5), {.name = "expired", .expiresAt = now - 100}),
  };
  NativeManagedRegistry registry(entries, now, 300);
  auto bytes = registry.encoded(now);
  auto descriptors = NativeManagedRegistry::verifiedDescriptors(bytes, now);
  ASSERT_EQ(descriptors.size(), 3u);
  // entries[1] is room 10, the lowest live room, so it must come first.
  EXPECT_EQ(descriptors[0], (NativeManagedDescriptor{roomNumber(10), "A",
                                                     entries[1].grant.payload.destinationURL()}));
  EXPECT_EQ(descriptors[1].room, roomNumber(20));
  EXPECT_EQ(descriptors[2].room, roomNumber(30));
  EXPECT_EQ(descriptors[2].url, samples::origin + samples::routeFor(roomNumber(30)));
  // The bytes read back into the same registry.
  EXPECT_EQ(NativeManagedRegistry::fromJson(parseJson(toString(bytes))), registry);
  // Read at the end of its window, the registry yields nothing.
  EXPECT_TRUE(NativeManagedRegistry::verifiedDescriptors(bytes, now + 300).empty());
  // The window's end is exclusive: the largest double below it still yields all three. Their
  // leases run to now + 3600, so it is the registry's window that ends here, not theirs.
  EXPECT_EQ(
      NativeManagedRegistry::verifiedDescriptors(bytes, std::nextafter(now + 300, 0.0)).size(), 3u);
}

TEST(NativeManagedRegistry, EncodedIsCompactWithKeysSortedAtEveryDepth) {
  NativeManagedRegistry registry({entry(samples::room), entry(samples::otherRoom)}, now, 60);
  auto text = toString(registry.encoded(now));
  auto ordered = nlohmann::ordered_json::parse(text);
  EXPECT_TRUE(keysSortedInText(ordered));
  // Dumping the parsed text again without indentation must give the same bytes, so stray white
  // space would show up as a difference.
  EXPECT_EQ(ordered.dump(), text);  // compact: nothing but the values
  std::vector<std::string> top;
  for (const auto& [key, value] : ordered.items()) top.push_back(key);
  EXPECT_EQ(top, (std::vector<std::string>{"createdAt", "entries", "validUntil", "version"}));
  EXPECT_TRUE(text.starts_with(R"({"createdAt":)")) << text.substr(0, 40);
  EXPECT_NE(text.find(R"("grant":{"payload":{"capabilityRevision":3,"expiresAt":)"),
            std::string::npos);
  // The check is not vacuous: an unsorted text is told apart.
  EXPECT_FALSE(keysSortedInText(nlohmann::ordered_json::parse(R"({"a":{"c":1,"b":2}})")));
}

TEST(NativeManagedRegistry, BadSignatureOnAnyEntryFailsTheCall) {
  // One live, one revoked and one expired entry. The last two yield no descriptor, yet a bad
  // signature on them must still fail the whole call.
  NativeManagedRegistry registry({entry(roomNumber(1)), entry(roomNumber(2), {.revoked = true}),
                                  entry(roomNumber(3), {.expiresAt = now - 1})},
                                 now, 300);
  const auto good = registry.toJson();
  for (std::size_t i = 0; i < 3; ++i) {
    auto json = good;
    auto signature = *base64Decode(json["entries"][i]["grant"]["signature"].get<std::string>());
    // Flipping one bit keeps the signature's length and its base64 form valid, so only the
    // cryptographic check can object.
    signature[10] ^= 0x01;
    json["entries"][i]["grant"]["signature"] = base64Encode(signature);
    EXPECT_EQ(failureOf<NativeDestinationGrant::Error>(
                  [&] { NativeManagedRegistry::verifiedDescriptors(bytesOf(json), now); }),
              GrantFailure::signature)
        << "entry " << i;
  }
  // A changed lease field under a kept signature fails the same way.
  auto json = good;
  // Turns the revoked entry live without signing again, which the signature has to prevent.
  json["entries"][1]["grant"]["payload"]["revoked"] = false;
  EXPECT_EQ(failureOf<NativeDestinationGrant::Error>(
                [&] { NativeManagedRegistry::verifiedDescriptors(bytesOf(json), now); }),
            GrantFailure::signature);
  // The unchanged registry passes with its one live entry, so the failures above come from the
  // changes alone.
  EXPECT_EQ(NativeManagedRegistry::verifiedDescriptors(bytesOf(good), now).size(), 1u);
}

TEST(NativeManagedRegistry, EntriesMustFitTheirGrants) {
  // Covers the registry's construction as well as the reading of its JSON, so a refusal may come
  // from either step.
  auto verify = [](const NativeManagedRecord& e) {
    NativeManagedRegistry::verifiedDescriptors(
        bytesOf(NativeManagedRegistry({e}, now, 300).toJson()), now);
  };
  // Public key of another signer.
  auto otherKey = entry(samples::room);
  // The key is well formed but belongs to another seed than the one that signed the grant.
  otherKey.receiverSigningPublicKey = samples::publicKey(0x77);
  EXPECT_EQ(failureOf<NativeDestinationGrant::Error>([&] { verify(otherKey); }),
            GrantFailure::signature);
  // A room other than the grant's share.
  auto otherRoom = entry(samples::room);
  // The signature still holds, as the lease is untouched; what fails is the tie between the
  // entry's room and the lease's share.
  otherRoom.room = samples::otherRoom;
  EXPECT_EQ(failureOf<NativeDestinationLease::Error>([&] { verify(otherRoom); }),
            LeaseFailure::binding);
  // Entry revision, publication time and the lease's lifetime.
  auto otherRevision = entry(samples::room);
  otherRevision.revision = 4;
  // Three time faults: publication before 0, publication 61 seconds ahead of the reader where 60
  // is allowed, and a lease one second longer than 7 days counted from publication.
  auto early = entry(samples::room, {.publishedAt = -1});
  auto late = entry(samples::room, {.publishedAt = now + 61});
  auto longLease = entry(samples::room, {.expiresAt = samples::publishedAt + 604801});
  for (const auto* e : {&otherRevision, &early, &late, &longLease}) {
    EXPECT_EQ(registryFailureOf([&] { verify(*e); }), Failure::schema);
  }
  // The same faults are found in revoked entries too.
  auto revokedRevision = entry(samples::room, {.revoked = true});
  revokedRevision.revision = 4;
  EXPECT_EQ(registryFailureOf([&] { verify(revokedRevision); }), Failure::schema);
  // Bounds that hold.
  EXPECT_NO_THROW(verify(entry(samples::room, {.expiresAt = now + 120, .publishedAt = now + 60})));
  // Exactly 604800 seconds from publication to expiry is still allowed.
  EXPECT_NO_THROW(verify(entry(samples::room, {.expiresAt = samples::publishedAt + 604800})));
  // A live entry published after its lease ends fails the lease's own check.
  EXPECT_EQ(failureOf<NativeDestinationLease::Error>([&] {
              // Publication 20 seconds ahead is within the 60 second allowance, so the registry's
              // own rule passes and the lease check is reached.
              verify(entry(samples::room, {.expiresAt = now + 10, .publishedAt = now + 20}));
            }),
            LeaseFailure::expiry);
}

TEST(NativeManagedRegistry, ValidityAndTime) {
  // Accepted validities are above 0 and up to 300 inclusive; the next double after 300 already
  // fails. NaN needs care because it compares false with both bounds.
  const std::pair<double, bool> validities[] = {
      {300, true},           {0.001, true},     {0, false},
      {-1, false},           {300.5, false},    {std::nextafter(300.0, 301.0), false},
      {std::nan(""), false}, {INFINITY, false},
  };
  for (auto [v, accepted] : validities) {
    // A plain copy, as some compilers do not let a lambda capture a structured binding.
    double validity = v;
    auto failure = registryFailureOf([&] { NativeManagedRegistry({}, now, validity); });
    EXPECT_EQ(failure, accepted ? std::nullopt : std::optional(Failure::time)) << validity;
  }
  EXPECT_EQ(registryFailureOf([&] { NativeManagedRegistry({}, std::nan(""), 10); }), Failure::time);
  EXPECT_EQ(registryFailureOf([&] { NativeManagedRegistry({}, INFINITY, 10); }), Failure::time);

  NativeManagedRegistry registry({entry(samples::room)}, now, 300);
  auto bytes = registry.encoded(now);
  EXPECT_EQ(
      registryFailureOf([&] { NativeManagedRegistry::verifiedDescriptors(bytes, std::nan("")); }),
      Failure::time);
  // Created 60 s ahead of the reader's clock is accepted, 61 s is not.
  EXPECT_EQ(NativeManagedRegistry::verifiedDescriptors(bytes, now - 60).size(), 1u);
  EXPECT_EQ(registryFailureOf([&] { NativeManagedRegistry::verifiedDescriptors(bytes, now - 61); }),
            Failure::time);
  // Encoding applies the same limit as reading: a registry created 61 seconds ahead of the given
  // time is not written.
  EXPECT_EQ(registryFailureOf([&] { registry.encoded(now - 61); }), Failure::time);
  // An empty registry is valid and yields nothing.
  EXPECT_TRUE(NativeManagedRegistry::verifiedDescriptors(
                  NativeManagedRegistry({}, now, 1).encoded(now), now)
                  .empty());

  // The registry's own time shape, in its JSON form.
  const auto good = registry.toJson();
  // A validity of 301 seconds is a time failure in the constructor but a schema failure when it
  // arrives as JSON, where the span follows from the two stored times.
  const std::pair<const char*, std::function<void(Json&)>> shapes[] = {
      {"validUntil at createdAt", [](Json& j) { j["validUntil"] = j["createdAt"]; }},
      {"301 s", [](Json& j) { j["validUntil"] = j["createdAt"].get<double>() + 301; }},
      {"validUntil before createdAt",
       [](Json& j) { j["validUntil"] = j["createdAt"].get<double>() - 1; }},
      {"version 2", [](Json& j) { j["version"] = 2; }},
  };
  for (const auto& [name, change] : shapes) {
    auto json = good;
    change(json);
    EXPECT_EQ(
        registryFailureOf([&] { NativeManagedRegistry::verifiedDescriptors(bytesOf(json), now); }),
        Failure::schema)
        << name;
  }
}

TEST(NativeManagedRegistry, EntryCountAndDuplicates) {
  std::vector<NativeManagedRecord> entries;
  for (int i = 0; i < 32; ++i) entries.push_back(entry(roomNumber(i)));
  NativeManagedRegistry full(entries, now, 300);
  auto bytes = full.encoded(now);
  // Ties the two limits together: a registry with the full 32 entries of this size must still fit
  // in the byte limit.
  EXPECT_LE(bytes.size(), NativeManagedRegistry::maximumBytes);
  EXPECT_EQ(NativeManagedRegistry::verifiedDescriptors(bytes, now).size(), 32u);

  entries.push_back(entry(roomNumber(32)));
  EXPECT_EQ(registryFailureOf([&] { NativeManagedRegistry(entries, now, 300); }), Failure::schema);
  auto json = full.toJson();
  // The constructor refuses 33 entries, so the extra one is added to the JSON to show that the
  // reader counts for itself.
  json["entries"].push_back(entry(roomNumber(32)).toJson());
  EXPECT_EQ(
      registryFailureOf([&] { NativeManagedRegistry::verifiedDescriptors(bytesOf(json), now); }),
      Failure::schema);

  // The names differ, so the room alone decides what is a duplicate.
  EXPECT_EQ(registryFailureOf([&] {
              NativeManagedRegistry({entry(samples::room), entry(samples::room, {.name = "Zwei"})},
                                    now, 300);
            }),
            Failure::duplicate);
  json = NativeManagedRegistry({entry(samples::room)}, now, 300).toJson();
  json["entries"].push_back(json["entries"][0]);
  EXPECT_EQ(
      registryFailureOf([&] { NativeManagedRegistry::verifiedDescriptors(bytesOf(json), now); }),
      Failure::duplicate);
}

TEST(NativeManagedRegistry, ByteLimitComesBeforeReading) {
  auto text = toString(NativeManagedRegistry({entry(samples::room)}, now, 300).encoded(now));
  // White space after a JSON document is legal, so padding reaches exactly maximumBytes without
  // changing the content. One more space then tips it over.
  auto padded = text + std::string(NativeManagedRegistry::maximumBytes - text.size(), ' ');
  EXPECT_EQ(NativeManagedRegistry::verifiedDescriptors(toBytes(padded), now).size(), 1u);
  EXPECT_EQ(registryFailureOf(
                [&] { NativeManagedRegistry::verifiedDescriptors(toBytes(padded + " "), now); }),
            Failure::oversized);
  // Not JSON at all, but too long: refused as oversized, unread.
  EXPECT_EQ(registryFailureOf([&] {
              NativeManagedRegistry::verifiedDescriptors(
                  Bytes(NativeManagedRegistry::maximumBytes + 1, '{'), now);
            }),
            Failure::oversized);
  // Short enough to pass the size check, the same kind of text now reaches the parser and fails
  // there.
  EXPECT_THROW(NativeManagedRegistry::verifiedDescriptors(Bytes(100, '{'), now), JsonError);
}

TEST(NativeManagedRegistry, DisplayNames) {
  const std::pair<std::string, bool> cases[] = {
      {"Drucker im Büro", true},
      {std::string(120, 'x'), true},
      {[] {
         std::string s;
         for (int i = 0; i < 60; ++i) s += "\xc3\xa4";  // ä: 2 bytes
         return s;
       }(),
       true},
      {"1://x", true},
      {"+://x", true},
      {" ://x", true},
      {"://", true},
      {"Etage 2: Raum 3", true},
      {"", false},
      {std::string(121, 'x'), false},
      {std::string(119, 'x') + "\xc3\xa4", false},
      {"Drucker\tBüro", false},
      {"Drucker\nBüro", false},
      {"Drucker\x7f", false},
      {"Dru\xe2\x80\x8d"
       "cker",
       false},  // zero-width joiner (Cf)
      {"a://", false},
      {"see https://example.org", false},
      {"x-y+z.w://", false},
      {"9a://", false},
      {"1a+://", false},
      {"mailto:x ipps://h", false},
      {"\xff\xfe", false},
  };
  for (const auto& [text, accepted] : cases) {
    const std::string& name = text;
    // The lease and its signature do not contain the name, so the refusal comes from building the
    // record.
    auto failure = registryFailureOf([&] { entry(samples::room, {.name = name}); });
    EXPECT_EQ(failure, accepted ? std::nullopt : std::optional(Failure::schema)) << name;
  }
}

TEST(NativeManagedRegistry, EntryShape) {
  auto good = entry(samples::room);
  const std::pair<const char*, std::function<void(NativeManagedRecord&)>> cases[] = {
      {"room upper case", [](auto& e) { e.room = "3F2504E0-4F89-41D3-9A0C-0305E82C3301"; }},
      {"31-byte key", [](auto& e) { e.receiverSigningPublicKey.pop_back(); }},
      {"33-byte key", [](auto& e) { e.receiverSigningPublicKey.push_back(0); }},
      {"revision 0", [](auto& e) { e.revision = 0; }},
      {"publishedAt NaN", [](auto& e) { e.publishedAt = std::nan(""); }},
      {"publishedAt infinite", [](auto& e) { e.publishedAt = -INFINITY; }},
  };
  for (const auto& [name, change] : cases) {
    auto e = good;
    change(e);
    // The fields can be changed after construction, so the shape check has to be callable again on
    // an existing record.
    EXPECT_EQ(registryFailureOf([&] { e.validateShape(); }), Failure::schema) << name;
    // JSON has no form for a non-finite time; the others fail the same when read.
    if (std::isfinite(e.publishedAt)) {
      EXPECT_EQ(registryFailureOf(
                    [&] { NativeManagedRecord::fromJson(parseJson(dumpJson(e.toJson()))); }),
                Failure::schema)
          << name;
    }
  }
  EXPECT_EQ(NativeManagedRecord::fromJson(parseJson(dumpJson(good.toJson()))), good);
}

TEST(NativeManagedRegistry, JsonMemberSetsAreStrict) {
  const auto good = NativeManagedRegistry({entry(samples::room)}, now, 300).toJson();
  // Takes the JSON by value and expects the registry's own schema failure, which means that member
  // sets are checked before a JSON access error can arise.
  auto check = [&](Json json, const char* name) {
    EXPECT_EQ(
        registryFailureOf([&] { NativeManagedRegistry::verifiedDescriptors(bytesOf(json), now); }),
        Failure::schema)
        << name;
  };
  for (const char* key : {"version", "createdAt", "validUntil", "entries"}) {
    auto json = good;
    json.erase(key);
    check(json, key);
  }
  auto json = good;
  json["signature"] = "x";
  check(json, "registry extra");
  for (const char* key :
       {"room", "displayName", "receiverSigningPublicKey", "revision", "publishedAt", "grant"}) {
    json = good;
    json["entries"][0].erase(key);
    check(json, key);
  }
  json = good;
  // A null value still counts as a member, so an unknown name is refused whatever it holds.
  json["entries"][0]["note"] = nullptr;
  check(json, "entry extra");
  // Lease and grant keep their own failures.
  json = good;
  // The payload no longer matches its signature either, but the lease's member check reports
  // first.
  json["entries"][0]["grant"]["payload"]["extra"] = 1;
  EXPECT_EQ(failureOf<NativeDestinationLease::Error>(
                [&] { NativeManagedRegistry::verifiedDescriptors(bytesOf(json), now); }),
            LeaseFailure::schema);
  json = good;
  json["entries"][0]["grant"]["extra"] = 1;
  EXPECT_EQ(failureOf<NativeDestinationGrant::Error>(
                [&] { NativeManagedRegistry::verifiedDescriptors(bytesOf(json), now); }),
            GrantFailure::schema);
  // Types are the JSON reader's.
  json = good;
  json["entries"] = Json::object();
  EXPECT_THROW(NativeManagedRegistry::verifiedDescriptors(bytesOf(json), now), JsonError);
  json = good;
  // A fraction must not be cut down to an integer revision; it is a type error of the JSON reader,
  // not a schema failure.
  json["entries"][0]["revision"] = 1.5;
  EXPECT_THROW(NativeManagedRegistry::verifiedDescriptors(bytesOf(json), now), JsonError);
  json = good;
  json["entries"][0]["receiverSigningPublicKey"] = "***";
  EXPECT_THROW(NativeManagedRegistry::verifiedDescriptors(bytesOf(json), now), JsonError);
}

TEST(NativeManagedRegistry, DescriptorJson) {
  NativeManagedDescriptor descriptor{samples::room, "Büro", "ipps://a.b:1/x"};
  auto json = descriptor.toJson();
  EXPECT_EQ(NativeManagedDescriptor::fromJson(json), descriptor);
  // Unlike registry entries, a descriptor tolerates unknown members when read. A required one that
  // is absent gives a JsonError rather than a registry failure.
  json["extra"] = 1;
  EXPECT_EQ(NativeManagedDescriptor::fromJson(json), descriptor);
  json.erase("url");
  EXPECT_THROW(NativeManagedDescriptor::fromJson(json), JsonError);
}

}  // namespace
}  // namespace kv
