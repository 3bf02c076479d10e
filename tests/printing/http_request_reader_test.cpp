/*
 * Feeds HTTP requests to HttpRequestReader and checks which ones it reads, which it refuses with
 * IPPError and what remains in the spool folder. The tests play the part of the connection:
 * drive() asks advance() what the reader waits for, supplies the next receive or confirms the
 * interim reply, and gathers the result in an Outcome. Tables of Case rows go through
 * checkEverySplit(), which repeats each request cut at every offset, so a result may not depend on
 * how the bytes arrive. Tests of limits and of a closing client also call the reader directly, to
 * see at which step it stops waiting.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "printing/HttpRequestReader.h"
#include "printing/IncomingFolderFixture.h"
#include "records/IPPError.h"

namespace kv {
namespace {

// The explicit lengths 12 and 2 are needed because the literals hold zero bytes, at which a plain
// C string would end. The block has 38 bytes: 12, the 18 of the name (0x12), 2, the 5 of the value
// and the end tag 0x03.
const std::string attributes = std::string("\x02\x00\x00\x02\x00\x00\x00\x07\x01\x47\x00\x12", 12) +
                               "attributes-charset" + std::string("\x00\x05", 2) + "utf-8" + "\x03";
const std::string document = "%PDF-1.4 tiny";
// 38 attribute bytes and 13 document bytes make 51. The constants are initialised in the order
// they are written, so this one must stay below its two parts and above the lengths taken from it.
const std::string body = attributes + document;
const std::string bodyLength = std::to_string(body.size());
// The body size as a chunk size line writes it: 51 becomes "33".
const std::string bodyHex = [] {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%zx", body.size());
  return std::string(hex);
}();

// What one run of drive() saw. The defaults describe a refused request, so a run that ends in an
// exception needs no further assignment.
struct Outcome {
  bool read = false;
  bool continued = false;  // the interim reply was asked for
  std::string attributes;
  // Stays empty when the message ends at its end tag, which differs from a document of zero bytes.
  std::optional<std::string> document;
};

// Drives one read over the given receives; after the last one the client closes.
Outcome drive(const std::vector<std::string>& receives) {
  Outcome outcome;
  HttpRequestReader reader;
  std::size_t next = 0;
  try {
    for (;;) {
      switch (reader.advance()) {
        case HttpRequestReader::Wait::receive:
          // An empty view tells the reader that the client has closed. A request that is still
          // incomplete then ends in IPPError, so the loop cannot wait forever.
          reader.received(next < receives.size() ? asBytes(receives[next++]) : ByteView());
          break;
        case HttpRequestReader::Wait::sendContinue:
          outcome.continued = true;
          // The reader has to be told that the reply went out before the loop asks it for the next
          // step.
          reader.continueSent();
          break;
        case HttpRequestReader::Wait::complete: {
          auto request = reader.request();
          outcome.read = true;
          outcome.attributes = toString(request.attributes);
          if (request.document) {
            // A finished request hands its file to the caller. It is read first and then removed
            // here, because check() expects an empty spool folder after successful reads too.
            outcome.document = IncomingFolderFixture::contents(*request.document);
            EXPECT_EQ(request.documentBytes, outcome.document->size());
            std::filesystem::remove(*request.document);
          }
          return outcome;
        }
      }
    }
  } catch (const IPPError& error) {
    // Every refusal must carry this same text, whatever its cause. Another type of exception is
    // not caught here and fails the test.
    EXPECT_EQ(std::string(error.what()), "Ungültige IPP- oder HTTP-Nachricht.");
  }
  return outcome;
}

// Encodes data as chunks of at most size bytes and adds the last chunk. With "abcde" and 2 the
// sizes are 2, 2 and 1, followed by 0 and an empty line. The format must take one size_t; it
// varies how the size is spelled.
std::string chunked(const std::string& data, std::size_t size, const char* format = "%zx") {
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += size) {
    auto piece = data.substr(at, size);
    char line[32];
    std::snprintf(line, sizeof line, format, piece.size());
    out += line + std::string("\r\n") + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Each field in fields brings its own CR LF. The CR LF added here is therefore the empty line that
// ends the header block.
std::string post(const std::string& fields, const std::string& payload,
                 const std::string& line = "POST /ipp/print HTTP/1.1") {
  return line + "\r\n" + fields + "\r\n" + payload;
}

// The length is taken from payload, so the same payload must be passed to post() for a request
// whose length is right.
std::string fixed(const std::string& payload = body) {
  return "Content-Type: application/ipp\r\nContent-Length: " + std::to_string(payload.size()) +
         "\r\n";
}

enum class Expect { read, fail };

// One table row. The members with defaults come last, so that a row can leave them out.
struct Case {
  const char* name;
  std::string request;
  Expect expect;
  // Checked for refused requests as well: a request may get the interim reply and still fail
  // afterwards, as a zero length does.
  bool continued = false;
  // For a Content-Length body with trailing bytes: a receive that ends exactly at
  // the body's end completes the read before the receive holding the extra bytes.
  std::optional<std::size_t> bodyEnd = std::nullopt;
};

class HttpRequestReaderTest : public IncomingFolderFixture {
 protected:
  // Runs one way of cutting the request. The how text names the cut in failure messages, since one
  // row gives many runs.
  void check(const Case& c, const std::vector<std::string>& receives, const std::string& how) {
    auto outcome = drive(receives);
    bool cutAtBodyEnd = false;
    std::size_t received = 0;
    // Sums the receives and looks for a sum equal to bodyEnd. If the valid request has N bytes and
    // one byte follows, receives of N and 1 are read, while a single receive of N + 1 must fail.
    for (auto& r : receives) cutAtBodyEnd |= c.bodyEnd && (received += r.size()) == *c.bodyEnd;
    bool shouldRead = c.expect == Expect::read || cutAtBodyEnd;
    EXPECT_EQ(outcome.read, shouldRead) << c.name << " " << how;
    EXPECT_EQ(outcome.continued, c.continued) << c.name << " " << how;
    if (shouldRead) {
      EXPECT_EQ(outcome.attributes, attributes) << c.name << " " << how;
      EXPECT_EQ(outcome.document, document) << c.name << " " << how;
    }
    // The reader is gone once drive() returns, so this holds refused requests to removing a
    // document they had begun to spool.
    EXPECT_TRUE(spoolFiles().empty()) << c.name << " " << how;
  }

  // The request in two receives cut at every offset, and one byte per receive.
  void checkEverySplit(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      for (std::size_t cut = 0; cut <= c.request.size(); ++cut) {
        std::vector<std::string> receives;
        // Cut 0 and a cut at the end give a single receive. An empty one must not be added, as the
        // reader would take it for the client closing.
        if (cut > 0) receives.push_back(c.request.substr(0, cut));
        if (cut < c.request.size()) receives.push_back(c.request.substr(cut));
        check(c, receives, "cut at " + std::to_string(cut));
      }
      std::vector<std::string> bytes;
      for (char b : c.request) bytes.emplace_back(1, b);
      check(c, bytes, "byte by byte");
    }
  }
};

// Each refused row changes one part of a request that otherwise passes. Runs of spaces and a space
// at the end are accepted, but a tab does not separate the pieces. The target must match exactly
// or continue below /ipp/print/jobs/, so a query or a trailing slash is refused.
TEST_F(HttpRequestReaderTest, RequestLineAndTarget) {
  checkEverySplit({
      {"plain", post(fixed(), body), Expect::read},
      {"HTTP/1.0", post(fixed(), body, "POST /ipp/print HTTP/1.0"), Expect::read},
      {"job path", post(fixed(), body, "POST /ipp/print/jobs/17 HTTP/1.1"), Expect::read},
      {"runs of spaces", post(fixed(), body, "POST  /ipp/print   HTTP/1.1 "), Expect::read},
      {"lower-case method", post(fixed(), body, "post /ipp/print HTTP/1.1"), Expect::fail},
      {"GET", post(fixed(), body, "GET /ipp/print HTTP/1.1"), Expect::fail},
      {"trailing slash", post(fixed(), body, "POST /ipp/print/ HTTP/1.1"), Expect::fail},
      {"jobs without slash", post(fixed(), body, "POST /ipp/print/jobs HTTP/1.1"), Expect::fail},
      {"longer path", post(fixed(), body, "POST /ipp/printer HTTP/1.1"), Expect::fail},
      {"query", post(fixed(), body, "POST /ipp/print?x=1 HTTP/1.1"), Expect::fail},
      {"HTTP/2.0", post(fixed(), body, "POST /ipp/print HTTP/2.0"), Expect::fail},
      {"lower-case version", post(fixed(), body, "POST /ipp/print http/1.1"), Expect::fail},
      {"four pieces", post(fixed(), body, "POST /ipp/print HTTP/1.1 x"), Expect::fail},
      {"tab separated", post(fixed(), body, "POST\t/ipp/print HTTP/1.1"), Expect::fail},
      {"leading empty line", "\r\n" + post(fixed(), body), Expect::fail},
      {"bare line feeds",
       "POST /ipp/print HTTP/1.1\nContent-Type: application/ipp\nContent-Length: 34\n\n" + body,
       Expect::fail},
      {"not UTF-8", post(fixed() + "X-Name: \xff\r\n", body), Expect::fail},
      {"UTF-8 value", post(fixed() + "X-Name: Drucker \xc3\xa4\r\n", body), Expect::read},
  });
}

// A repeated Host is refused even if both values agree. An Origin field is refused in any spelling
// and with any value, even an empty one, so its presence alone decides.
TEST_F(HttpRequestReaderTest, HeaderFields) {
  checkEverySplit({
      {"two Host fields", post(fixed() + "Host: a\r\nHost: a\r\n", body), Expect::fail},
      {"length in two spellings",
       post("Content-Type: application/ipp\r\nContent-Length: 34\r\ncontent-length: 34\r\n", body),
       Expect::fail},
      {"line without colon", post(fixed() + "Host localhost\r\n", body), Expect::fail},
      {"continuation line", post(fixed() + "X-A: 1\r\n  folded\r\n", body), Expect::fail},
      {"space before colon is part of the name",
       post("Content-Type : application/ipp\r\nContent-Length: " + bodyLength + "\r\n", body),
       Expect::fail},
      {"other fields pass",
       post("Host: localhost:631\r\nUser-Agent: CUPS/2.4\r\nConnection: close\r\n" + fixed(), body),
       Expect::read},
      {"empty value", post(fixed() + "X-Empty:\r\n", body), Expect::read},
      {"Origin", post(fixed() + "Origin: http://evil.example\r\n", body), Expect::fail},
      {"empty Origin", post(fixed() + "origin:\r\n", body), Expect::fail},
      {"null Origin", post(fixed() + "ORIGIN: null\r\n", body), Expect::fail},
  });
}

// The type is compared without regard to case, after spaces and tabs around the whole value are
// dropped. A space in front of the semicolon is not dropped, so that row fails while a space
// behind it passes.
TEST_F(HttpRequestReaderTest, ContentType) {
  auto with = [](const std::string& type) {
    return post("Content-Type: " + type + "\r\nContent-Length: " + bodyLength + "\r\n", body);
  };
  checkEverySplit({
      {"capitals", with("APPLICATION/IPP"), Expect::read},
      {"charset parameter", with("application/ipp;charset=utf-8"), Expect::read},
      {"charset after a space", with("application/ipp; charset=utf-8"), Expect::read},
      {"space before the semicolon", with("application/ipp ;charset=utf-8"), Expect::fail},
      {"padded value", with(" \tapplication/ipp\t "), Expect::read},
      {"other type", with("application/octet-stream"), Expect::fail},
      {"prefix only", with("application/ipp-x"), Expect::fail},
      {"empty", with(""), Expect::fail},
      {"missing", post("Content-Length: " + bodyLength + "\r\n", body), Expect::fail},
  });
}

TEST_F(HttpRequestReaderTest, ContentLength) {
  // Length and payload are separate so that they can disagree. With no additional fields the
  // header equals that of fixed(), which the row giving a bodyEnd relies on.
  auto with = [](const std::string& length, const std::string& payload,
                 const std::string& more = "") {
    return post("Content-Type: application/ipp\r\n" + more + "Content-Length: " + length + "\r\n",
                payload);
  };
  // Eight bytes of header and the end tag 0x03. The size is given because of the zero bytes.
  const std::string smallest("\x01\x01\x00\x02\x00\x00\x00\x01\x03", 9);  // 9 bytes, no document
  // The number must be valid as a whole: "5 1" is refused, not read as 5. A length of 60 for 51
  // bytes leaves the reader waiting until the close makes it fail.
  checkEverySplit({
      {"exact", with(bodyLength, body), Expect::read},
      {"plus sign", with("+" + bodyLength, body), Expect::read},
      {"negative", with("-" + bodyLength, body), Expect::fail},
      {"hexadecimal", with("0x" + bodyHex, body), Expect::fail},
      {"inner space", with("5 1", body), Expect::fail},
      {"empty", with("", body), Expect::fail},
      {"eight", with("8", smallest.substr(0, 8)), Expect::fail},
      {"zero", with("0", ""), Expect::fail},
      {"zero after continue", with("0", "", "Expect: 100-continue\r\n"), Expect::fail, true},
      {"continue", with(bodyLength, body, "Expect: 100-Continue\r\n"), Expect::read, true},
      {"other expectation ignored", with(bodyLength, body, "Expect: 200-ok\r\n"), Expect::read},
      {"neither length nor chunks", post("Content-Type: application/ipp\r\n", body), Expect::fail},
      {"body shorter than announced", with("60", body), Expect::fail},
      {"one byte after the body", with(bodyLength, body + "X"), Expect::fail, false,
       post(fixed(), body).size()},
      {"attribute block never ends", with("20", attributes.substr(0, 20)), Expect::fail},
      {"wrong IPP version", with(bodyLength, "\x03" + body.substr(1)), Expect::fail},
  });
  // Nine bytes is the smallest message read.
  auto outcome = drive({with("9", smallest)});
  EXPECT_TRUE(outcome.read);
  // The end tag belongs to the attributes handed over, so all nine bytes come back.
  EXPECT_EQ(outcome.attributes, smallest);
  EXPECT_FALSE(outcome.document);
}

// The largest length accepted is 1075838976, which is 1 GiB plus 2 MiB. The last value does not
// fit in 64 bits and must be refused, not wrapped round to a small number.
TEST_F(HttpRequestReaderTest, ContentLengthLimit) {
  for (auto [length, accepted] :
       {std::pair{"1075838976", true}, {"1075838977", false}, {"99999999999999999999999", false}}) {
    HttpRequestReader reader;
    reader.received(asBytes(post(
        std::string("Content-Type: application/ipp\r\nContent-Length: ") + length + "\r\n", body)));
    if (accepted) {
      // Only 51 bytes of the body have been given, so asking for more shows that the length was
      // accepted without sending a gigabyte.
      EXPECT_EQ(reader.advance(), HttpRequestReader::Wait::receive) << length;
    } else {
      EXPECT_THROW(reader.advance(), IPPError) << length;
    }
  }
}

// Unlike a body with Content-Length, a chunked one ends at its last chunk, and bytes behind that
// are ignored.
TEST_F(HttpRequestReaderTest, Chunked) {
  auto with = [](const std::string& chunks, const std::string& more = "") {
    return post("Content-Type: application/ipp\r\nTransfer-Encoding: chunked\r\n" + more, chunks);
  };
  // Four bytes, of which the row below uses the first three: a size line that announces one byte,
  // with none following.
  std::string bad = "1\r\n" + body.substr(0, 1);
  // A size may have 16 characters: twelve zeros and four digits pass, fifteen zeros and "33" make
  // 17 and fail. The size 40200001 is 1075838977, one more than the limit for a body.
  checkEverySplit({
      {"one chunk", with(chunked(body, 100)), Expect::read},
      {"small chunks", with(chunked(body, 5)), Expect::read},
      {"upper-case sizes", with(chunked(body, 26, "%zX")), Expect::read},
      {"padded sizes", with(chunked(body, 26, "000000000000%04zx")), Expect::read},
      {"capital coding",
       post("Content-Type: application/ipp\r\nTransfer-Encoding: CHUNKED\r\n", chunked(body, 7)),
       Expect::read},
      {"continue", with(chunked(body, 9), "Expect: 100-continue\r\n"), Expect::read, true},
      {"bytes after the final CR LF", with(chunked(body, 9) + "ignored"), Expect::read},
      {"list of codings",
       post("Content-Type: application/ipp\r\nTransfer-Encoding: gzip, chunked\r\n",
            chunked(body, 9)),
       Expect::fail},
      {"identity",
       post("Content-Type: application/ipp\r\nTransfer-Encoding: identity\r\n"
            "Content-Length: " +
                bodyLength + "\r\n",
            body),
       Expect::fail},
      {"with Content-Length", with(chunked(body, 9), "Content-Length: " + bodyLength + "\r\n"),
       Expect::fail},
      {"chunk extension", with(bodyHex + ";x=1\r\n" + body + "\r\n0\r\n\r\n"), Expect::fail},
      {"space after size", with(bodyHex + " \r\n" + body + "\r\n0\r\n\r\n"), Expect::fail},
      {"empty size line", with("\r\n" + body + "\r\n0\r\n\r\n"), Expect::fail},
      {"17 characters", with("000000000000000" + bodyHex + "\r\n" + body + "\r\n0\r\n\r\n"),
       Expect::fail},
      {"negative size", with("-" + bodyHex + "\r\n" + body + "\r\n0\r\n\r\n"), Expect::fail},
      {"non-ASCII size", with("2\xc2\xb2\r\n" + body + "\r\n0\r\n\r\n"), Expect::fail},
      {"chunk without CR LF", with(bodyHex + "\r\n" + body + "0\r\n\r\n"), Expect::fail},
      {"trailer field", with(bodyHex + "\r\n" + body + "\r\n0\r\nX-Trailer: 1\r\n\r\n"),
       Expect::fail},
      {"larger than the limit", with("40200001\r\n" + body), Expect::fail},
      {"no last chunk", with(bodyHex + "\r\n" + body + "\r\n"), Expect::fail},
      {"half a chunk", with(bad.substr(0, 3)), Expect::fail},
  });
}

TEST_F(HttpRequestReaderTest, HeaderBlockLimit) {
  // Header blocks of 65535 and 65536 bytes before their CR LF CR LF.
  for (auto [size, read] : {std::pair{65535u, true}, {65536u, false}}) {
    std::string head = "POST /ipp/print HTTP/1.1\r\n" + fixed() + "X-Pad: ";
    // The fields before the padding take 84 bytes, so a block of 65535 gets 65451 of these. The
    // last field has no CR LF yet; the terminator added below supplies it.
    head += std::string(size - head.size(), 'p');
    ASSERT_EQ(head.size(), size);
    std::string request = head + "\r\n\r\n" + body;
    // The first receive ends after one byte, inside the padding, around the terminator or with the
    // whole request. The limit has to apply equally to each.
    for (std::size_t first : {std::size_t(1), std::size_t(4096), std::size_t(65535),
                              std::size_t(65536), request.size()}) {
      std::vector<std::string> receives{request.substr(0, first)};
      if (first < request.size()) receives.push_back(request.substr(first));
      EXPECT_EQ(drive(receives).read, read) << size << " first receive " << first;
    }
  }
  // Without any CR LF CR LF the read fails once no terminator can begin within the
  // limit, without a further receive.
  HttpRequestReader reader;
  // The longest block, 65535 bytes, needs 65539 with its four-byte terminator. After 65538 bytes
  // that is still possible, and one more byte rules it out.
  reader.received(asBytes(std::string(65538, 'a')));
  EXPECT_EQ(reader.advance(), HttpRequestReader::Wait::receive);
  reader.received(asBytes("b"));
  EXPECT_THROW(reader.advance(), IPPError);
}

TEST_F(HttpRequestReaderTest, ChunkSizeLineWaitsForAtMost1023Bytes) {
  auto head = post("Content-Type: application/ipp\r\nTransfer-Encoding: chunked\r\n", "");
  HttpRequestReader reader;
  // The limit of 16 characters is not applied while the line has no CR LF, so the reader still
  // waits here. The 1024th byte ends the waiting.
  reader.received(asBytes(head + std::string(1023, '0')));
  EXPECT_EQ(reader.advance(), HttpRequestReader::Wait::receive);
  reader.received(asBytes("0"));
  EXPECT_THROW(reader.advance(), IPPError);
}

TEST_F(HttpRequestReaderTest, ClientClosingMidBodyLeavesNoSpoolFile) {
  auto request = post(fixed(), body);
  // Drops the last 6 of the 13 document bytes. The attributes are complete and 7 document bytes
  // have arrived, enough for the spool file to exist.
  auto half = request.substr(0, request.size() - document.size() / 2);
  {
    HttpRequestReader reader;
    reader.received(asBytes(half));
    EXPECT_EQ(reader.advance(), HttpRequestReader::Wait::receive);
    EXPECT_EQ(spoolFiles().size(), 1u);  // the document has begun
    // The close is reported by received() itself, not by the next advance(). The file must be gone
    // while the reader still exists.
    EXPECT_THROW(reader.received({}), IPPError);
    EXPECT_TRUE(spoolFiles().empty());
  }
  {  // a connection error: the driver drops the reader
    // Here received() never hears of the close, so removing the file is left to the reader's
    // destructor.
    HttpRequestReader reader;
    reader.received(asBytes(half));
    EXPECT_EQ(reader.advance(), HttpRequestReader::Wait::receive);
  }
  EXPECT_TRUE(spoolFiles().empty());
}

}  // namespace
}  // namespace kv
