/*
 * Pins down how PairingInvitation becomes a "KV1." text code and which codes parse() takes back.
 * The tests start from sample() or its JSON, change it, and hand the result to parse() together
 * with a fixed time. Refusals come in three forms: one message for text that is not a well-formed
 * code, a JsonError naming a member that cannot be read, and messages for readable members with
 * unacceptable values. The last test covers displayName(), a stricter rule for the name that
 * parse() itself does not apply.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "base/Json.h"
#include "fixtures/ErrorText.h"
#include "records/TransferError.h"
#include "records/TransferModels.h"

namespace kv {
namespace {

// Passed to parse() as the current time, so the expiry results do not depend on the clock of the
// machine running the tests.
constexpr double now = 1765000000.0;
const char* malformed = "Ungültiger Verbindungscode.";
const char* invalidOrExpired = "Verbindungscode ist ungültig oder abgelaufen.";
const char* needsHttps = "Der Vermittler benötigt HTTPS. HTTP ist nur für lokale Tests erlaubt.";

// Meets the rules tested below when parsed at now: a 32-byte key, a hyphenated UUID as room, an
// https relay without a path and an expiry after now. A test that changes one member therefore
// knows that this member caused the refusal. receiverSigningPublicKey stays unset, and the umlaut
// in the name sends non-ASCII text through the round trip.
PairingInvitation sample() {
  PairingInvitation p;
  p.version = 1;
  p.relay = "https://relay.example.org";
  p.room = "5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10";
  p.invitation = "claim-code-123";
  p.key = Bytes(32, 0x5a);
  p.name = "Büro";
  p.expires = now + 600;
  return p;
}

// Builds the code from JSON directly instead of through PairingInvitation::code(), so tests can
// send what the struct cannot hold, such as a missing key or a string in expires.
std::string codeOf(const Json& json) {
  return "KV1." + base64Encode(asBytes(dumpJson(json)));
}

TEST(PairingInvitation, CodeRoundTripsAndUsesTheDocumentedForm) {
  auto code = sample().code();
  ASSERT_TRUE(code.starts_with("KV1."));
  auto decoded = base64Decode(std::string_view(code).substr(4));
  ASSERT_TRUE(decoded);
  // Comparing parsed JSON rather than text leaves the spacing of the dump open; the members and
  // their values are what must match.
  EXPECT_EQ(parseJson(toString(*decoded)), sample().toJson());
  EXPECT_EQ(PairingInvitation::parse(code, now), sample());

  // The signing key is optional: 32 bytes survive the round trip, and a code without the member
  // must leave the field unset, not set to empty bytes.
  auto withKey = sample();
  withKey.receiverSigningPublicKey = Bytes(32, 9);
  EXPECT_EQ(PairingInvitation::parse(withKey.code(), now), withKey);
  EXPECT_FALSE(PairingInvitation::parse(code, now).receiverSigningPublicKey);
}

TEST(PairingInvitation, WhiteSpaceAroundTheCodeIsIgnoredButNotInside) {
  auto code = sample().code();
  // Trimming has to know Unicode white space too: U+00A0, U+2003 and U+2028 take two or three
  // bytes in UTF-8, so a byte-wise ASCII trim would leave them in place and the code would be
  // refused.
  EXPECT_EQ(PairingInvitation::parse(" \t\r\n" + code + "\n \u00a0", now), sample());
  EXPECT_EQ(PairingInvitation::parse("\u2003" + code + "\u2028", now), sample());
  std::string broken = code;
  // Index 20 is 16 characters into the Base64 body, exactly between two groups of four. A decoder
  // that tolerates wrapped lines would accept a break there; parse() must not.
  broken.insert(20, "\n");
  EXPECT_EQ(test::errorText([&] { PairingInvitation::parse(broken, now); }), malformed);
  broken = code;
  broken.insert(20, " ");
  EXPECT_EQ(test::errorText([&] { PairingInvitation::parse(broken, now); }), malformed);
}

TEST(PairingInvitation, OuterFormFailures) {
  // Base64 ends in '=' only when the byte count is not a multiple of 3. The loop adds at most one
  // 'x': it runs only for a multiple of 3, and one more byte leaves a remainder of 1. Without
  // padding, the "padding missing" case would be a valid code.
  auto invitation = sample();
  while (invitation.code().back() != '=') invitation.invitation += 'x';
  auto code = invitation.code();
  // Proves that the lengthened invitation is still accepted, so the failures below come from the
  // outer form alone.
  EXPECT_EQ(PairingInvitation::parse(code, now), invitation);
  std::string body = code.substr(4);
  std::string unpadded = body;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded, body) << "the sample must need padding";
  // The body may contain neither '+' nor '/'. It then equals the valid body and would parse, which
  // is why this case is added further down only if the text really changed.
  std::string urlSafe = body;
  for (auto& c : urlSafe) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  struct Case {
    const char* label;
    std::string code;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"prefix lower case", "kv1." + body},
      {"other version prefix", "KV2." + body},
      {"prefix only", "KV1"},
      {"padding missing", "KV1." + unpadded},
      {"not Base64", "KV1.@@@@"},
      {"blank inside", "KV1. " + body},
  };
  if (urlSafe != body) cases.push_back({"URL-safe alphabet", "KV1." + urlSafe});
  for (const auto& c : cases)
    EXPECT_EQ(test::errorText([&] { PairingInvitation::parse(c.code, now); }), malformed)
        << c.label;
}

TEST(PairingInvitation, LengthLimitIsFewerThan8192Characters) {
  // Lengths of a Base64 code are 4 + a multiple of 4; pad the JSON with an
  // unknown member (ignored by the reader) to land on exact lengths.
  auto padded = [](std::size_t length) {
    Json json = sample().toJson();
    json["pad"] = "";
    std::string code = codeOf(json);
    while (code.size() < length) {
      // Grows the JSON by one byte per round. Three bytes make one group of four characters, so
      // the code length rises in steps of 4 and cannot jump over a target such as 8188 = 4 + 4 *
      // 2046 or 8192 = 4 + 4 * 2047. Other targets would be overshot, hence the size assertions
      // after each call.
      json["pad"] = std::string(json["pad"].get<std::string>().size() + 1, 'p');
      code = codeOf(json);
    }
    return code;
  };
  std::string at8188 = padded(8188);
  ASSERT_EQ(at8188.size(), 8188u);
  EXPECT_EQ(PairingInvitation::parse(at8188, now), sample());
  // Codes are 4 + 4k characters long, so 8188 is the longest valid one below the
  // limit; 8191 characters pass the length check and fail in the decoder.
  std::string at8191 = at8188 + "AAA";
  ASSERT_EQ(at8191.size(), 8191u);
  EXPECT_EQ(test::errorText([&] { PairingInvitation::parse(at8191, now); }), malformed);
  // A code that would otherwise be accepted is refused at 8192 characters.
  std::string at8192 = padded(8192);
  ASSERT_EQ(at8192.size(), 8192u);
  EXPECT_EQ(test::errorText([&] { PairingInvitation::parse(at8192, now); }), malformed);
  // White space around a code does not count towards the limit.
  EXPECT_EQ(PairingInvitation::parse(std::string(100, ' ') + at8188 + "\n", now), sample());
}

// The expected text shows which layer refuses. A member that is missing, mistyped or undecodable
// gives "JsonError:" and its name, while a member that reads well but breaks a rule gives one of
// the German messages. A key of "***" is therefore a JsonError, but a decodable key of 31 bytes is
// not.
TEST(PairingInvitation, FieldChecks) {
  struct Case {
    const char* label;
    std::function<void(Json&)> change;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"version 2", [](Json& j) { j["version"] = 2; }, invalidOrExpired},
      {"version 0", [](Json& j) { j["version"] = 0; }, invalidOrExpired},
      {"16-byte key", [](Json& j) { j["key"] = base64Encode(Bytes(16, 1)); }, invalidOrExpired},
      {"31-byte key", [](Json& j) { j["key"] = base64Encode(Bytes(31, 1)); }, invalidOrExpired},
      {"33-byte key", [](Json& j) { j["key"] = base64Encode(Bytes(33, 1)); }, invalidOrExpired},
      {"room not a UUID", [](Json& j) { j["room"] = "room-1"; }, invalidOrExpired},
      {"room with braces", [](Json& j) { j["room"] = "{5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10}"; },
       invalidOrExpired},
      {"room without hyphens", [](Json& j) { j["room"] = "5d0f3c3e8f354a8e9a566a3f2f6f7f10"; },
       invalidOrExpired},
      {"expired", [](Json& j) { j["expires"] = now - 1; }, invalidOrExpired},
      {"expires equal to now", [](Json& j) { j["expires"] = now; }, invalidOrExpired},
      {"31-byte signing key",
       [](Json& j) { j["receiverSigningPublicKey"] = base64Encode(Bytes(31, 1)); },
       invalidOrExpired},
      {"plain http to another host", [](Json& j) { j["relay"] = "http://relay.example.org"; },
       needsHttps},
      {"plain http to another loopback", [](Json& j) { j["relay"] = "http://127.0.0.2:8080"; },
       needsHttps},
      {"relay with a path", [](Json& j) { j["relay"] = "https://relay.example.org/v1"; },
       needsHttps},
      {"key missing", [](Json& j) { j.erase("key"); }, "JsonError:key"},
      {"key bad Base64", [](Json& j) { j["key"] = "***"; }, "JsonError:key"},
      {"relay unparsable", [](Json& j) { j["relay"] = "relay example"; }, "JsonError:relay"},
      {"expires a string", [](Json& j) { j["expires"] = "soon"; }, "JsonError:expires"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    Json json = sample().toJson();
    c.change(json);
    EXPECT_EQ(test::errorText([&] { PairingInvitation::parse(codeOf(json), now); }), c.expected)
        << c.label;
  }
}

TEST(PairingInvitation, AcceptedVariants) {
  struct Case {
    const char* label;
    std::function<void(Json&)> change;
  };
  std::vector<Case> cases = {
      {"upper-case room", [](Json& j) { j["room"] = "5D0F3C3E-8F35-4A8E-9A56-6A3F2F6F7F10"; }},
      {"empty name", [](Json& j) { j["name"] = ""; }},
      {"http on localhost", [](Json& j) { j["relay"] = "http://localhost:9000"; }},
      {"http on 127.0.0.1", [](Json& j) { j["relay"] = "http://127.0.0.1:9000/"; }},
      {"http on ::1", [](Json& j) { j["relay"] = "http://[::1]:9000"; }},
      {"signing key null", [](Json& j) { j["receiverSigningPublicKey"] = nullptr; }},
      {"expires a moment later", [](Json& j) { j["expires"] = now + 0.001; }},
  };
  for (const auto& c : cases) {
    Json json = sample().toJson();
    c.change(json);
    EXPECT_EQ(test::errorText([&] { PairingInvitation::parse(codeOf(json), now); }), "no error")
        << c.label;
  }
}

TEST(PairingInvitation, ErrorsNeverQuoteTheCode) {
  Json json = sample().toJson();
  json["key"] = 12;  // mistyped member: the JSON reader's error
  try {
    PairingInvitation::parse(codeOf(json), now);
    // Reached when parse() throws nothing. An exception of another type is not caught here and
    // fails the test as well.
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_EQ(std::string(e.what()).find("claim-code-123"), std::string::npos);
  }
}

// An empty name passes parse() but not displayName(), so a parsed invitation can still hold a name
// that may not be stored. Blanks and line breaks at the ends are trimmed; a line break inside the
// name is an error.
TEST(PairingInvitation, NamesPassTheDisplayNameRuleBeforeTheyAreStored) {
  auto p = sample();
  p.name = "  Büro Laser \n";
  EXPECT_EQ(p.displayName(), "Büro Laser");
  p.name = "Zeile\nZwei";
  EXPECT_THROW(p.displayName(), TransferError);
  p.name = "";
  EXPECT_THROW(p.displayName(), TransferError);
  p.name = std::string("a\u200Bb");  // zero-width space, a format character
  EXPECT_THROW(p.displayName(), TransferError);
}

}  // namespace
}  // namespace kv
