/*
 * Checks the URL parser twice over: a table of texts that do or do not count as absolute URLs,
 * then a part-by-part look at parsed results. The table goes through isAbsoluteUrl, the parts
 * through Url::parse, whose result is asserted before its fields are read.
 */
#include "base/Url.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(UrlTest, AbsoluteUrlTable) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"https://relay.example.org", true},
      {"https://relay.example.org/", true},
      {"http://localhost:8080/base/path?x=1#top", true},
      {"http://[::1]:9000", true},
      {"https://user:pw@host", true},
      {"https://host/a%20b", true},
      {"urn:uuid:123e4567-e89b-42d3-a456-426614174000", true},
      {"file:///tmp/x", true},
      {"HTTPS://Relay.Example.org", true},
      {"", false},
      {"relay.example.org", false},  // no scheme
      {"/relative/path", false},
      {"://host", false},
      {"1http://host", false},
      {"ht tp://host", false},
      {"https://host with space", false},
      {"https://host/\n", false},
      {"https://host/a%2", false},  // cut escape
      {"https://host/a%zz", false},
      {"https://host:99999", false},  // port out of range
      {"https://host:12a", false},
      {"https://[::1", false},
      {"https://[not-ipv6]", false},
      {"https://[::1]x", false},
      {"https://h\xc3\xb6st", false},  // non-ASCII
      {"https://host/<script>", false},
      {"https://ho\"st", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAbsoluteUrl(c.text), c.valid) << c.text;
}

TEST(UrlTest, Parts) {
  // Scheme and host come back in lower case; the user info keeps its case, since "User:Pw" must
  // match exactly.
  auto url = Url::parse("HTTP://User:Pw@Relay.Example.ORG:8443/base/room?claim=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_TRUE(url->hasAuthority);
  EXPECT_EQ(url->userInfo, "User:Pw");
  EXPECT_EQ(url->host, "relay.example.org");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/base/room");
  EXPECT_EQ(url->query, "claim=1");
  EXPECT_EQ(url->fragment, "frag");

  // The brackets are syntax and not part of the host. The port stays absent: no default of 80 is
  // filled in.
  auto v6 = Url::parse("http://[::1]/");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->hostIsIpv6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_FALSE(v6->port);
  EXPECT_EQ(v6->path, "/");

  auto plain = Url::parse("https://relay.example.org");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->userInfo);
  EXPECT_FALSE(plain->query);
  EXPECT_FALSE(plain->fragment);
  EXPECT_EQ(plain->path, "");
  // An empty query or fragment is still there.
  auto empty = Url::parse("https://h/?#");
  ASSERT_TRUE(empty);
  // An absent optional never equals a string, so these comparisons also prove that the bare "?"
  // and "#" were noticed.
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");
}

}  // namespace
}  // namespace kv
