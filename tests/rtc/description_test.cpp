/*
 * Exercises the session description parser and writer without any network. A small valid
 * description is built in code and a recorded answer is kept as text; the tests write the first
 * out and read it back, or edit one piece of either text and check what the parser makes of it.
 * The edits go through a helper that reports a pattern it can't find, so a case can't pass on text
 * that was never changed.
 */
#include "rtc/Description.h"

#include <gtest/gtest.h>

using kv::rtc::Description;
using kv::rtc::DescriptionError;

namespace {

// 32 bytes as upper-case hex pairs with colons, 95 characters. Comparisons below expect this
// upper-case form whatever case the parser was given.
const std::string fingerprint =
    "12:15:09:E0:6A:E0:64:26:F3:4F:4A:F9:04:8B:96:05:52:B2:0C:DE:F0:E7:B7:B8:8C:04:84:1A:B4:DB:AC:CE";

// An answer as aiortc writes it (session attributes after the candidates).
const std::string aiortcAnswer =
    "v=0\r\no=- 4006525780 4006525780 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "a=msid-semantic:WMS *\r\nm=application 43664 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 10.77.0.2\r\na=mid:0\r\na=sctp-port:5000\r\na=max-message-size:65536\r\n"
    "a=candidate:af27b904e6408300259d80f63323e9c7 1 udp 2130706431 10.77.0.2 43664 typ host\r\n"
    "a=candidate:41c49a367b69f260933ec15436c8fa3b 1 udp 2130706431 10.77.0.1 46868 typ host\r\n"
    "a=end-of-candidates\r\na=ice-ufrag:8BdL\r\na=ice-pwd:kCWJk0FKN3mfogNVzvugDG\r\n"
    "a=fingerprint:sha-256 " + fingerprint + "\r\na=setup:active\r\n";

// Leaves role, mid, SCTP port and message size at their defaults. The malformed cases edit its
// written form, so they depend on these exact values.
Description sample() {
  Description description;
  description.type = Description::Type::offer;
  description.iceUfrag = "abcd";
  description.icePwd = "0123456789abcdefghijkl";
  description.fingerprint = fingerprint;
  description.candidates = {"candidate:1 1 UDP 2015363327 10.77.0.2 60376 typ host"};
  return description;
}

// Changes the first occurrence only. A missing pattern fails the test but still returns the text
// unchanged, so the remaining cases run.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(Description, WrittenDescriptionReadsBack) {
  auto written = sample();
  written.role = Description::Role::actpass;
  auto read = Description::parse(written.generate(), Description::Type::offer);
  EXPECT_EQ(read.iceUfrag, written.iceUfrag);
  EXPECT_EQ(read.icePwd, written.icePwd);
  EXPECT_EQ(read.fingerprint, fingerprint);
  EXPECT_EQ(read.role, Description::Role::actpass);
  EXPECT_EQ(read.candidates, written.candidates);
  // sample() sets none of these three, so this also fixes the defaults.
  EXPECT_EQ(read.sctpPort, 5000);
  EXPECT_EQ(read.maxMessageSize, 65536u);
  EXPECT_EQ(read.mid, "0");
  auto text = written.generate();
  // Port 9 is the customary placeholder in an offer; the real addresses are in the candidate
  // lines.
  EXPECT_NE(text.find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos);
  EXPECT_NE(text.find("a=end-of-candidates\r\n"), std::string::npos);
}

TEST(Description, ReadsAiortcAnswerAndOtherForms) {
  auto answer = Description::parse(aiortcAnswer, Description::Type::answer);
  EXPECT_EQ(answer.role, Description::Role::active);
  EXPECT_EQ(answer.candidates.size(), 2u);
  EXPECT_EQ(answer.iceUfrag, "8BdL");
  // Lower-case fingerprint, LF line ends, session-level credentials, old SCTP form.
  std::string other = replace(aiortcAnswer, fingerprint, "12:15:09:e0:6a:e0:64:26:f3:4f:4a:f9:04:8b:96:05:52:b2:0c:de:f0:e7:b7:b8:8c:04:84:1a:b4:db:ac:ce");
  // The old form names the SCTP port on the m= line itself. The a=sctp-port line goes as well, so
  // 5001 can only have come from there.
  other = replace(other, "UDP/DTLS/SCTP webrtc-datachannel", "DTLS/SCTP 5001");
  other = replace(other, "a=sctp-port:5000\r\n", "");
  other = replace(other, "a=ice-ufrag:8BdL\r\n", "");
  // Placed after t= and before m=, the line belongs to the session and not to the section. The
  // password stays in the section, so the two credentials are found at different levels.
  other = replace(other, "t=0 0\r\n", "t=0 0\r\na=ice-ufrag:sess\r\n");
  std::string lf;
  for (char c : other)
    if (c != '\r') lf += c;
  auto read = Description::parse(lf, Description::Type::answer);
  EXPECT_EQ(read.fingerprint, fingerprint);
  EXPECT_EQ(read.sctpPort, 5001);
  EXPECT_EQ(read.iceUfrag, "sess");
  // Another digest next to SHA-256 is allowed; an answer without a=setup is active.
  auto extra = replace(aiortcAnswer, "a=setup:active\r\n", "a=fingerprint:sha-512 AB:CD\r\n");
  // The sha-512 line takes the place of a=setup, so one text covers both rules.
  EXPECT_EQ(Description::parse(extra, Description::Type::answer).role, Description::Role::active);
}

TEST(Description, RefusesMalformedDescriptions) {
  const std::string good = sample().generate();
  struct Case {
    const char* name;
    std::string sdp;
    // Most cases are offers and leave this out; only the answer with actpass sets it, as that role
    // is valid in an offer but not in an answer.
    Description::Type type = Description::Type::offer;
  };
  // Each case breaks one thing in an otherwise valid text. The short fingerprint, for example,
  // keeps 92 of 95 characters, which is 31 whole pairs, so only the byte count is wrong.
  const Case cases[] = {
      {"empty", ""},
      {"no version", replace(good, "v=0\r\n", "")},
      {"not a line", good + "garbage\r\n"},
      {"no application section", replace(good, "m=application", "m=audio")},
      {"no SCTP", replace(good, "UDP/DTLS/SCTP", "RTP/AVP")},
      {"no ufrag", replace(good, "a=ice-ufrag:abcd\r\n", "")},
      {"short ufrag", replace(good, "a=ice-ufrag:abcd", "a=ice-ufrag:abc")},
      {"bad ufrag character", replace(good, "a=ice-ufrag:abcd", "a=ice-ufrag:ab;d")},
      {"short pwd", replace(good, "a=ice-pwd:0123456789abcdefghijkl", "a=ice-pwd:short")},
      {"no fingerprint", replace(good, "a=fingerprint:sha-256 " + fingerprint + "\r\n", "")},
      {"only sha-1", replace(good, "sha-256", "sha-1")},
      {"short fingerprint", replace(good, fingerprint, fingerprint.substr(0, 92))},
      {"fingerprint not hex", replace(good, fingerprint, "ZZ" + fingerprint.substr(2))},
      {"bad setup", replace(good, "a=setup:actpass", "a=setup:both")},
      {"actpass answer", good, Description::Type::answer},
      {"bad port", replace(good, "a=sctp-port:5000", "a=sctp-port:70000")},
      {"zero port", replace(good, "a=sctp-port:5000", "a=sctp-port:0")},
      {"bad message size", replace(good, "a=max-message-size:65536", "a=max-message-size:-1")},
      {"too long", good + std::string(70000, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(Description::parse(c.sdp, c.type), DescriptionError) << c.name;
  }
  // Each added line is well formed, with ports 1000 to 1069; with the one from sample() that makes
  // 71 candidates, and their number alone must cause the refusal.
  std::string many = good;
  for (int i = 0; i < 70; ++i)
    many += "a=candidate:" + std::to_string(i) + " 1 UDP 1 10.77.0.1 " + std::to_string(1000 + i) +
            " typ host\r\n";
  EXPECT_THROW(Description::parse(many, Description::Type::offer), DescriptionError);
  EXPECT_THROW(Description::parseType("pranswer"), DescriptionError);
  EXPECT_THROW(Description::parseType(""), DescriptionError);
}

TEST(Description, CandidatesOfOtherSectionsAreNotOurs) {
  // The audio section follows the application section, so its candidate must not be added to the
  // one from sample().
  std::string sdp = sample().generate() +
                    "m=audio 9 RTP/AVP 0\r\na=candidate:9 1 UDP 1 10.0.0.9 9 typ host\r\n";
  EXPECT_EQ(Description::parse(sdp, Description::Type::offer).candidates.size(), 1u);
}
