/*
 * Tests the lease record alone, without signatures: the shape rules for ids, origin, route and the
 * other fields, then validation against a room, a revision and two times, then the JSON form. Most
 * tests are tables in which a row differs from a valid lease in one respect, so a failure points
 * at one rule. Validation has a fixed order, shape before binding before time, and JSON reading
 * checks the member set before the types and the types before the shape. The last test shows that
 * times survive JSON bit for bit, which a signature over them needs.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>

#include "NativeDestinationSamples.h"
#include "records/NativeDestinationLease.h"

namespace kv {
namespace {

using Failure = NativeDestinationLease::Failure;
// Gives the failure an action throws, or nullopt if it goes through.
const auto failureOf = samples::failureOf<NativeDestinationLease::Error>;

// Runs the constructor's own shape check with origin and route as the variables. Share and peer
// are both the sample room, so a route has to name that room to pass.
std::optional<Failure> shapeFailure(const std::string& origin, const std::string& route) {
  return failureOf([&] {
    NativeDestinationLease(samples::room, samples::receiverID, samples::room, origin, route,
                           samples::expiresAt, 1, false);
  });
}

// A host of exactly n bytes made of 63-byte labels, ending in ".org".
std::string hostOfLength(std::size_t n) {
  // For 138 the loop adds 63 bytes, then a dot and 63 more (127), then a dot and 6 (134), and
  // ".org" makes 138. The loop condition keeps the unsigned subtraction from wrapping. n must be
  // above 4, as otherwise host stays empty and has no last character to look at.
  std::string host;
  while (host.size() + 4 < n) {
    if (!host.empty()) host += '.';
    host += std::string(std::min<std::size_t>(63, n - 4 - host.size()), 'a');
  }
  if (host.back() == '.') host.back() = 'b';
  return host + ".org";
}

TEST(NativeDestinationLease, MakerFixesVersionReadOnlyAndTransport) {
  auto lease = samples::lease();
  EXPECT_EQ(lease.version, 1);
  EXPECT_TRUE(lease.readOnly);
  EXPECT_EQ(lease.transport, "recipient-owned-tls");
  EXPECT_EQ(lease.destinationURL(), samples::origin + samples::routeFor(samples::room));
  // 15 bytes of "/native-ipp/v1/", 36 of room id, a slash, 43 of token and 10 of "/ipp/print" make
  // 105. The origin limit further down builds on this length.
  EXPECT_EQ(lease.route.size(), 105u);
}

TEST(NativeDestinationLease, CanonicalUUID) {
  // Canonical means one spelling per id: 36 characters, lower-case hex and hyphens at the fixed
  // places. The all-zero id passes, so the version and variant digits are not looked at. One
  // spelling matters because ids are compared as text.
  const std::pair<const char*, bool> cases[] = {
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", false},
      {"3f2504e0-4f89-41d3-9a0C-0305e82c3301", false},
      {"{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", false},
      {" 3f2504e0-4f89-41d3-9a0c-0305e82c3301", false},
      {"3f2504e04f8941d39a0c0305e82c3301", false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330", false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301a", false},
      {"3f2504e0-4f89-41d3-9a0c_0305e82c3301", false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330g", false},
      {"", false},
  };
  for (auto [text, expected] : cases) {
    EXPECT_EQ(NativeDestinationLease::canonicalUUID(text), expected) << text;
  }
}

TEST(NativeDestinationLease, OriginShapes) {
  const std::string label63(63, 'a');
  // The length limits below depend on the helper, so its results are checked before they are used.
  ASSERT_EQ(hostOfLength(138).size(), 138u);
  ASSERT_EQ(hostOfLength(254).size(), 254u);
  const std::pair<std::string, bool> cases[] = {
      {"ipps://print.example.org:8631", true},
      {"ipps://a.b:1", true},
      {"ipps://a.b:65535", true},
      {"ipps://print.localhost:631", true},
      {"ipps://123.example:631", true},
      {"ipps://1.2.3.a4:631", true},
      {"ipps://x-1.example.org:631", true},
      {"ipps://" + label63 + ".org:631", true},
      // Does not read as a 64-bit number, so the host is not all numbers.
      {"ipps://99999999999999999999.1:631", true},
      {"ipps://Print.example.org:631", false},
      {"ipps://printer:631", false},
      {"ipps://printer.local:631", false},
      {"ipps://" + label63 + "a.org:631", false},
      {"ipps://-a.example.org:631", false},
      {"ipps://a-.example.org:631", false},
      {"ipps://a.-b.org:631", false},
      {"ipps://a.b-.org:631", false},
      {"ipps://a..b:631", false},
      {"ipps://.a.b:631", false},
      {"ipps://a.b.:631", false},
      {"ipps://192.168.1.10:631", false},
      {"ipps://10.1:631", false},
      {"ipps://print_x.example.org:631", false},
      {"ipps://pr\xc3\xafnt.example.org:631", false},
      {"ipps://[::1]:631", false},
      {"ipps://[fe80::1.2]:631", false},
      {"ipps://print.example.org", false},
      {"ipps://print.example.org:", false},
      {"ipps://print.example.org:0", false},
      {"ipps://print.example.org:65536", false},
      {"ipps://print.example.org:99999999999", false},
      {"ipps://print.example.org:0631", false},
      {"ipps://print.example.org:+631", false},
      {"ipps://print.example.org:631/", false},
      {"ipps://print.example.org:631/ipp", false},
      {"ipps://user@print.example.org:631", false},
      {"ipps://user:pw@print.example.org:631", false},
      {"ipps://print.example.org:631?a=1", false},
      {"ipps://print.example.org:631#top", false},
      {"ipp://print.example.org:631", false},
      {"https://print.example.org:631", false},
      {"IPPS://print.example.org:631", false},
      {"ipps:print.example.org:631", false},
      {" ipps://print.example.org:631", false},
      {"ipps://print.example.org:631 ", false},
      {"", false},
      {"ipps://" + hostOfLength(138) + ":8631", true},   // 150 bytes: the longest that fits
      {"ipps://" + hostOfLength(139) + ":8631", false},  // 151 + 105 > 255
      {"ipps://" + hostOfLength(254) + ":1", false},
      {"ipps://" + std::string(300, 'a') + ".org:1", false},
  };
  for (const auto& [origin, accepted] : cases) {
    // The route is valid in each row, so a refusal comes from the origin or from the length of
    // both together.
    auto failure = shapeFailure(origin, samples::routeFor(samples::room));
    if (accepted) {
      EXPECT_EQ(failure, std::nullopt) << origin;
    } else {
      EXPECT_EQ(failure, Failure::schema) << origin;
    }
  }
}

TEST(NativeDestinationLease, RouteShapes) {
  const std::string& t = samples::token;
  const std::string base = "/native-ipp/v1/" + samples::room + "/";
  // The token is 32 bytes in unpadded base64url. 43 characters hold 258 bits for 256 bits of data,
  // so the last two bits must be zero and the last character's index a multiple of 4: A (0) and w
  // (48) pass, B (1) and 9 (61) do not. Without this rule several texts would stand for the same
  // token. The characters + and / belong to the other base64 alphabet and are refused.
  const std::pair<std::string, bool> cases[] = {
      {samples::routeFor(samples::room), true},
      {samples::routeFor(samples::room, std::string(42, 'A') + "A"), true},
      {samples::routeFor(samples::room, std::string(42, '_') + "w"), true},
      {samples::routeFor(samples::otherRoom), false},
      {samples::routeFor(samples::room, t + "="), false},
      {samples::routeFor(samples::room, t.substr(0, 42)), false},
      {samples::routeFor(samples::room, t + "A"), false},
      {samples::routeFor(samples::room, "+" + t.substr(1)), false},
      {samples::routeFor(samples::room, "/" + t.substr(1)), false},
      {samples::routeFor(samples::room, "." + t.substr(1)), false},
      // The same 32 bytes with stray bits in the last character.
      {samples::routeFor(samples::room, t.substr(0, 42) + "9"), false},
      {samples::routeFor(samples::room, std::string(42, 'A') + "B"), false},
      {base + t + "/ipp/print/", false},
      {base + t + "/ipp/printer", false},
      {base + t + "/x/ipp/print", false},
      {"/native-ipp/v2/" + samples::room + "/" + t + "/ipp/print", false},
      {"native-ipp/v1/" + samples::room + "/" + t + "/ipp/print", false},
      {"/native-ipp/v1/" + samples::room + "/ipp/print", false},
      {base + "/ipp/print", false},
      {base + std::string(200, 'A') + "/ipp/print", false},
      {"", false},
  };
  for (const auto& [route, accepted] : cases) {
    auto failure = shapeFailure(samples::origin, route);
    if (accepted) {
      EXPECT_EQ(failure, std::nullopt) << route;
    } else {
      EXPECT_EQ(failure, Failure::schema) << route;
    }
  }
}

TEST(NativeDestinationLease, FieldRules) {
  // The changes are made to a finished lease, past the constructor, so validateShape has to find
  // them by itself.
  const std::pair<const char*, std::function<void(NativeDestinationLease&)>> cases[] = {
      {"version 2", [](auto& l) { l.version = 2; }},
      {"version 0", [](auto& l) { l.version = 0; }},
      {"readOnly false", [](auto& l) { l.readOnly = false; }},
      {"transport", [](auto& l) { l.transport = "tls"; }},
      {"capabilityRevision 0", [](auto& l) { l.capabilityRevision = 0; }},
      {"capabilityRevision -1", [](auto& l) { l.capabilityRevision = -1; }},
      {"shareID upper case", [](auto& l) { l.shareID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301"; }},
      {"receiverID not a UUID", [](auto& l) { l.receiverID = "receiver"; }},
      {"peerID upper case",
       [](auto& l) {
         l.peerID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
         // The route follows the changed peer, so that the upper-case id is the fault and not a
         // route that names someone else.
         l.route = samples::routeFor(l.peerID);
       }},
      {"expiresAt 0", [](auto& l) { l.expiresAt = 0; }},
      {"expiresAt -0", [](auto& l) { l.expiresAt = -0.0; }},
      {"expiresAt negative", [](auto& l) { l.expiresAt = -1; }},
      {"expiresAt NaN", [](auto& l) { l.expiresAt = std::nan(""); }},
      {"expiresAt infinite", [](auto& l) { l.expiresAt = INFINITY; }},
      {"origin over 280 bytes", [](auto& l) { l.origin += std::string(260, '0'); }},
  };
  for (const auto& [name, change] : cases) {
    auto lease = samples::lease();
    change(lease);
    EXPECT_EQ(failureOf([&] { lease.validateShape(); }), Failure::schema) << name;
  }
  // The smallest positive expiry is still a valid shape.
  auto lease = samples::lease();
  // The lower bound is "greater than zero" and not some smallest sensible time, so even the
  // tiniest subnormal passes.
  lease.expiresAt = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(failureOf([&] { lease.validateShape(); }), std::nullopt);
}

TEST(NativeDestinationLease, ValidateBindingAndTime) {
  const double p = samples::publishedAt;
  // Ten seconds after publication, so that rows can place an expiry or a publication on either
  // side of now.
  const double now = p + 10;
  struct Case {
    const char* name;
    NativeDestinationLease lease;
    std::string room;
    std::int64_t revision;
    double publishedAt, now;
    std::optional<Failure> expected;
  };
  // Puts the expiry first, as it is what most rows vary; the default revision 7 matches the one
  // the rows pass in.
  auto lease = [&](double expires, bool revoked = false, std::int64_t revision = 7) {
    return samples::lease(samples::room, revision, revoked, expires);
  };
  auto broken = lease(p + 100);
  broken.transport = "plain";
  const std::string upper = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  // The time rules at their edges: a lease runs at most 7 days (604800 s) from publication,
  // publication may lie up to 60 s ahead of now, and expiry must come after both publication and
  // now. A revoked lease is let off the comparison with now, so that a revocation still counts
  // after the lease has run out, but not off the 7 days. In "expires at publication" now is p - 1,
  // so the comparison with now passes and the one with publication must refuse. The last two rows
  // break two rules at once to show the order of the checks.
  const Case cases[] = {
      {"valid", lease(p + 100), samples::room, 7, p, now, std::nullopt},
      {"7 days exactly", lease(p + 604800), samples::room, 7, p, now, std::nullopt},
      {"7 days and 1 s", lease(p + 604801), samples::room, 7, p, now, Failure::expiry},
      {"published 60 s ahead", lease(p + 100), samples::room, 7, now + 60, now, std::nullopt},
      {"published 61 s ahead", lease(p + 200), samples::room, 7, now + 61, now, Failure::expiry},
      {"expired at now", lease(now), samples::room, 7, p, now, Failure::expiry},
      {"expired before now", lease(now - 1), samples::room, 7, p, now, Failure::expiry},
      {"revoked and expired", lease(now - 1, true), samples::room, 7, p, now, std::nullopt},
      {"revoked, 7 days and 1 s", lease(p + 604801, true), samples::room, 7, p, now,
       Failure::expiry},
      {"expires at publication", lease(p), samples::room, 7, p, p - 1, Failure::expiry},
      {"published at 0", lease(100), samples::room, 7, 0, 50, std::nullopt},
      {"published at -0", lease(100), samples::room, 7, -0.0, 50, std::nullopt},
      {"published before 1970", lease(100), samples::room, 7, -1, 50, Failure::expiry},
      {"now NaN", lease(p + 100), samples::room, 7, p, std::nan(""), Failure::expiry},
      {"now infinite", lease(p + 100), samples::room, 7, p, INFINITY, Failure::expiry},
      {"published NaN", lease(p + 100), samples::room, 7, std::nan(""), now, Failure::expiry},
      {"room upper case", lease(p + 100), upper, 7, p, now, Failure::binding},
      {"other room", lease(p + 100), samples::otherRoom, 7, p, now, Failure::binding},
      {"other revision", lease(p + 100), samples::room, 8, p, now, Failure::binding},
      {"revision 0", lease(p + 100), samples::room, 0, p, now, Failure::binding},
      {"shape before binding", broken, samples::otherRoom, 8, p, now, Failure::schema},
      {"binding before time", lease(p + 100), samples::otherRoom, 7, p, INFINITY, Failure::binding},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf([&] { c.lease.validate(c.room, c.revision, c.publishedAt, c.now); }),
              c.expected)
        << c.name;
  }
}

TEST(NativeDestinationLease, JsonRoundTrip) {
  for (bool revoked : {false, true}) {
    auto lease = samples::lease(samples::room, 3, revoked);
    auto json = parseJson(dumpJson(lease.toJson()));
    // The number of fields in a lease; a new field changes it, and with it what strict readers
    // accept.
    EXPECT_EQ(json.size(), 11u);
    // Integers must be written as such, not as 1.0, because the reader takes no fraction for them.
    EXPECT_TRUE(json["version"].is_number_integer());
    EXPECT_TRUE(json["capabilityRevision"].is_number_integer());
    EXPECT_EQ(NativeDestinationLease::fromJson(json), lease);
  }
}

TEST(NativeDestinationLease, JsonMemberSetIsCheckedBeforeAnyValue) {
  const auto good = samples::lease().toJson();
  for (const auto& [key, value] : good.items()) {
    // A fresh copy for each key, so that one member at a time is missing and the object being
    // walked stays as it is.
    auto missing = good;
    missing.erase(key);
    EXPECT_EQ(failureOf([&] { NativeDestinationLease::fromJson(missing); }), Failure::schema)
        << "without " << key;
  }
  auto extra = good;
  extra["note"] = "x";
  EXPECT_EQ(failureOf([&] { NativeDestinationLease::fromJson(extra); }), Failure::schema);
  // A wrong value next to a wrong member set is still a member-set failure.
  auto both = extra;
  both["version"] = "one";
  EXPECT_EQ(failureOf([&] { NativeDestinationLease::fromJson(both); }), Failure::schema);
  // The number of members is still 11, so counting them is not enough: the names must match
  // exactly, including their case.
  auto renamed = good;
  renamed.erase("revoked");
  renamed["Revoked"] = false;
  EXPECT_EQ(failureOf([&] { NativeDestinationLease::fromJson(renamed); }), Failure::schema);
}

TEST(NativeDestinationLease, JsonValuesAreTypedThenShapeChecked) {
  const auto good = samples::lease().toJson();
  // Nothing is converted to fit: 1 is no boolean, true is no integer and "1" is no number. These
  // end in JsonError, in contrast to the shape faults below, where the type is right and the value
  // is not.
  const std::pair<const char*, Json> typeFaults[] = {
      {"version", "1"},          {"version", 1.5},
      {"shareID", nullptr},      {"expiresAt", "soon"},
      {"readOnly", 1},           {"revoked", nullptr},
      {"origin", Json::array()}, {"capabilityRevision", true},
  };
  for (const auto& [key, value] : typeFaults) {
    auto json = good;
    json[key] = value;
    EXPECT_THROW(NativeDestinationLease::fromJson(json), JsonError) << key;
  }
  // Something that is no object at all is a type error too, not a wrong member set.
  EXPECT_THROW(NativeDestinationLease::fromJson(Json::array()), JsonError);
  const std::pair<const char*, Json> shapeFaults[] = {
      {"version", 2},
      {"readOnly", false},
      {"transport", "tls"},
      {"capabilityRevision", 0},
      {"expiresAt", 0},
      {"origin", "ipps://10.0.0.1:631"},
      {"peerID", samples::otherRoom},
  };
  for (const auto& [key, value] : shapeFaults) {
    auto json = good;
    json[key] = value;
    EXPECT_EQ(failureOf([&] { NativeDestinationLease::fromJson(json); }), Failure::schema) << key;
  }
  // An integral number is a valid time.
  auto json = good;
  // Writers may drop the fraction of a whole number of seconds, so an integer must do for a
  // double.
  json["expiresAt"] = 1767225600;
  EXPECT_EQ(NativeDestinationLease::fromJson(json).expiresAt, 1767225600.0);
}

TEST(NativeDestinationLease, DoublesRoundTripBitForBit) {
  // The fixed seed makes the same build test the same values again, so a failure can be repeated.
  std::mt19937_64 random(20261217);
  // Values that are hard on number formatting: the smallest subnormal, the smallest normal and the
  // largest double, negative zero, the direct neighbour of a whole second, and 9007199254740993,
  // which a double cannot hold and which is rounded to 9007199254740992 before the test begins.
  std::vector<double> values = {samples::expiresAt,
                                0.1,
                                1.0 / 3,
                                1767225600.1,
                                std::nextafter(1767225600.0, 2e9),
                                5e-324,
                                2.2250738585072014e-308,
                                1.7976931348623157e308,
                                9007199254740993.0,
                                -0.0,
                                1e21,
                                1e-7};
  for (int i = 0; i < 20000; ++i) {
    // Random bits reach all exponents, which random decimal numbers would not. Infinities and NaN
    // are left out, since JSON has no number for them.
    double value = std::bit_cast<double>(random());
    if (std::isfinite(value)) values.push_back(value);
    // Realistic times as well, in seconds below 4000000000 with six decimals; random bits seldom
    // fall in that range.
    values.push_back(static_cast<double>(random() % 4000000000ull) +
                     static_cast<double>(random() % 1000000) / 1e6);
  }
  for (double value : values) {
    auto parsed = parseJson(dumpJson(JsonWriter().set("t", value).json()));
    auto back = JsonReader(parsed).required<double>("t");
    // Compared as bits because == takes -0.0 and 0.0 for equal and would miss a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << value;
  }
  // And inside a lease, where the signature covers the bits.
  for (std::size_t i = 0; i < 2000; ++i) {
    // A lease needs a positive expiry, so the sign is dropped and zero, which -0.0 turns into, is
    // skipped. Very large values stay in, as the shape sets no upper limit. The list holds more
    // than 20000 values, so the first 2000 are there.
    double expires = std::abs(values[i]);
    if (!(expires > 0)) continue;
    auto lease = samples::lease(samples::room, 1, false, expires);
    auto back = NativeDestinationLease::fromJson(parseJson(dumpJson(lease.toJson())));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back.expiresAt), std::bit_cast<std::uint64_t>(expires));
  }
}

}  // namespace
}  // namespace kv
