#include "base/Base64.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Base64Test, Rfc4648VectorsRoundTrip) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(asBytes(c.plain)), c.encoded);
    auto decoded = base64Decode(c.encoded);
    ASSERT_TRUE(decoded) << c.encoded;
    EXPECT_EQ(toString(*decoded), c.plain);
  }
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  for (std::size_t n = 0; n <= all.size(); ++n) {
    ByteView piece = ByteView(all).first(n);
    EXPECT_EQ(base64Decode(base64Encode(piece)), Bytes(piece.begin(), piece.end()));
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(piece)), Bytes(piece.begin(), piece.end()));
  }
}

TEST(Base64Test, StrictDecodingRefuses) {
  const char* refused[] = {
      "Zg",            // unpadded
      "Zg=",           // short padding
      "Zg===",         // too much padding
      "Zm9v=",         // padding after a full group
      "=Zm9",          // padding first
      "Zm=v",          // padding inside
      "Zm9vYg==Zg==",  // padding in the middle of the text
      "====",          // only padding
      "Z===",          // one digit
      "Zm9vY",         // length not a multiple of 4
      "Zm9v\n",        // line break
      " Zm9v",         // leading space
      "Zm9v ",         // trailing space
      "Zm 9v",         // inner space
      "Zm9\tv",        // tab
      "Zm-_",          // url alphabet
      "Zm9*",          // not in any alphabet
      "Zh==",          // "f" with unused bits set
      "Zm9=",          // "fo" with unused bits set
      "Zm9v\xc3\xa4",  // non-ASCII
  };
  for (const char* text : refused) EXPECT_FALSE(base64Decode(text)) << text;
  EXPECT_FALSE(base64Decode(std::string("Zm9v\0\0\0\0", 8)));
}

TEST(Base64UrlTest, AlphabetAndNoPadding) {
  Bytes bytes = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64Encode(bytes), "+/+/");
  EXPECT_EQ(base64UrlEncode(bytes), "-_-_");
  EXPECT_EQ(base64UrlEncode(asBytes("f")), "Zg");
  EXPECT_EQ(base64UrlDecode("-_-_"), bytes);
  EXPECT_EQ(base64UrlDecode("Zg"), toBytes("f"));
  EXPECT_EQ(base64UrlDecode(""), Bytes{});
  for (const char* text : {"+/+/", "Zg==", "Z", "Zh", "Zm 9", "Zm9v\n"})
    EXPECT_FALSE(base64UrlDecode(text)) << text;
}

TEST(HexTest, EncodeLowerDecodeEitherCase) {
  Bytes bytes = {0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(hexEncode(bytes), "007fabff");
  EXPECT_EQ(hexDecode("007fabff"), bytes);
  EXPECT_EQ(hexDecode("007FABff"), bytes);
  EXPECT_EQ(hexDecode(""), Bytes{});
  for (const char* text : {"0", "abc", "0g", "0x00", " 00", "00 ", "-1"})
    EXPECT_FALSE(hexDecode(text)) << text;
}

}  // namespace
}  // namespace kv
