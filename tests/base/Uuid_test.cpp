/*
 * Checks UUID parsing, formatting and random generation. A table separates the texts accepted as
 * UUIDs from the narrower canonical form, and the remaining checks send values through parse,
 * lower and upper to show that letter case does not survive in the value.
 */
#include "base/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace kv {
namespace {

TEST(UuidTest, ParseTable) {
  struct Case {
    const char* text;
    // Canonical means lower case throughout, so one upper-case group is enough to lose it while
    // the text remains a UUID.
    bool uuid, canonical;
  } cases[] = {
      {"123e4567-e89b-42d3-a456-426614174000", true, true},
      {"123E4567-E89B-42D3-A456-426614174000", true, false},
      {"123e4567-E89B-42d3-a456-426614174000", true, false},
      {"00000000-0000-0000-0000-000000000000", true, true},
      {"123e4567e89b42d3a456426614174000", false, false},        // no dashes
      {"{123e4567-e89b-42d3-a456-426614174000}", false, false},  // braces
      {"123e4567-e89b-42d3-a456-42661417400", false, false},     // short
      {"123e4567-e89b-42d3-a456-4266141740000", false, false},   // long
      {"123e4567-e89b-42d3-a456_426614174000", false, false},    // wrong separator
      {"123e4567-e89b-42d3-a4567426614174000", false, false},    // dash moved
      {"123e456--e89b-42d3-a456-426614174000", false, false},
      {"123e4567-e89b-42d3-a456-42661417400g", false, false},  // not hex
      {"../../../etc/passwd-0000-000000000000", false, false},
      {" 23e4567-e89b-42d3-a456-426614174000", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isUuid(c.text), c.uuid) << c.text;
    EXPECT_EQ(isCanonicalUuid(c.text), c.canonical) << c.text;
  }
  auto uuid = Uuid::parse("123E4567-E89B-42D3-A456-426614174000");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->lower(), "123e4567-e89b-42d3-a456-426614174000");
  EXPECT_EQ(uuid->upper(), "123E4567-E89B-42D3-A456-426614174000");
  // Bytes follow the text order: the leading "12" is byte 0 and the closing "00" is byte 15.
  EXPECT_EQ(uuid->bytes()[0], 0x12);
  EXPECT_EQ(uuid->bytes()[15], 0x00);
  EXPECT_EQ(Uuid::parse("123e4567-e89b-42d3-a456-426614174000"), uuid);
  // A default-constructed value is the nil UUID.
  EXPECT_EQ(Uuid().lower(), "00000000-0000-0000-0000-000000000000");
}

TEST(UuidTest, RandomIsVersion4AndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Uuid uuid = Uuid::random();
    std::string text = uuid.lower();
    EXPECT_TRUE(isCanonicalUuid(text));
    // Index 14 is the first digit after the second dash (8+1+4+1) and holds the version. Index 19
    // starts the next group; its top two bits are 10, hence 8, 9, a or b.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(Uuid::parse(uuid.upper()), uuid);
    seen.insert(text);
  }
  // With 122 random bits a repeat among 200 values is practically impossible.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace kv
