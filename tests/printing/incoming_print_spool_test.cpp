/*
 * Passes IPP bodies to IncomingPrintSpool in pieces and checks how it divides them into an
 * attribute block kept in memory and a document written to a file. A spool takes bytes through
 * append() and is then either completed with finish(), which hands the file to the caller, or
 * given up with abortIfNeeded(), which removes it. The tests cover cuts at every offset, names and
 * permissions, the limits for attributes, document and whole body, and who owns the file at the
 * end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/Uuid.h"
#include "printing/IncomingFolderFixture.h"
#include "printing/IncomingPrintSpool.h"
#include "records/IPPError.h"

namespace kv {
namespace {

// Header of a Print-Job request, one charset attribute, end tag.
Bytes attributeBlock() {
  // The final 0x12 is 18, the length of the name that follows. The whole block has 38 bytes.
  Bytes block{0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07, 0x01, 0x47, 0x00, 0x12};
  auto name = toBytes("attributes-charset");
  block.insert(block.end(), name.begin(), name.end());
  block.insert(block.end(), {0x00, 0x05, 'u', 't', 'f', '-', '8', 0x03});
  return block;
}

// An attribute block of exactly size bytes: padding in one octetString value.
Bytes attributeBlockOfSize(std::size_t size, bool withEnd = true) {
  Bytes block{0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07, 0x01};
  // Each value costs 5 bytes besides its content: a tag, an empty name and a two-byte length. A
  // round therefore starts only if more than that is left.
  while (block.size() + 5 + (withEnd ? 1 : 0) < size) {
    std::size_t room = size - block.size() - 5 - (withEnd ? 1 : 0);
    // 65535 is the most that a two-byte length can state.
    std::size_t n = std::min<std::size_t>(room, 65535);
    // With room for 65537 bytes, a full value would leave 2, too few for another value's 5 bytes.
    // Shortened to 65530 it leaves 7, which hold a value of 2.
    if (room - n > 0 && room - n < 5) n -= 5;  // leave room for one more whole value
    block.insert(block.end(), {0x30, 0x00, 0x00, std::uint8_t(n >> 8), std::uint8_t(n)});
    block.insert(block.end(), n, 'x');
  }
  if (withEnd) block.push_back(0x03);
  return block;
}

// Takes a copy, so the caller's block stays unchanged.
Bytes concat(Bytes a, std::string_view b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using IncomingPrintSpoolTest = IncomingFolderFixture;

TEST_F(IncomingPrintSpoolTest, PiecesGiveTheSameRequestAsOneBody) {
  auto body = concat(attributeBlock(), "%PDF-1.7 document");
  // Both ends are included, so one piece may be empty. An empty piece adds nothing and does not
  // end the body. A cut at 40 puts two document bytes into the first piece.
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    IncomingPrintSpool spool;
    spool.append(ByteView(body).first(cut));
    spool.append(ByteView(body).subspan(cut));
    auto request = spool.finish();
    EXPECT_EQ(request.attributes, attributeBlock()) << cut;
    ASSERT_TRUE(request.document) << cut;
    EXPECT_EQ(request.documentBytes, 17u);
    EXPECT_EQ(contents(*request.document),
              "%PDF-1.7 document");  // the bytes after 0x03 lead the file
    // The file belongs to the caller after finish(), and the spool's destructor does not remove
    // it.
    std::filesystem::remove(*request.document);
  }
}

TEST_F(IncomingPrintSpoolTest, SpoolFileIsPrivateAndNamedByAnUpperCaseUuid) {
  IncomingPrintSpool spool;
  spool.append(concat(attributeBlock(), "doc"));
  auto request = spool.finish();
  ASSERT_TRUE(request.document);
  auto name = request.document->filename().string();
  ASSERT_EQ(name.size(), 36u + 6u);
  EXPECT_TRUE(name.ends_with(".spool"));
  auto uuid = Uuid::parse(name.substr(0, 36));
  ASSERT_TRUE(uuid);
  // Compares the name with the upper-case spelling of the parsed value, which checks its case as
  // well as its form.
  EXPECT_EQ(uuid->upper(), name.substr(0, 36));
  EXPECT_EQ(request.document->parent_path(), incoming());
  struct stat info {};
  ASSERT_EQ(::stat(request.document->c_str(), &info), 0);
  // The mask leaves out the file type, which st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(incoming().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(incoming().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(IncomingPrintSpoolTest, VersionIsCheckedOnceEightBytesArePresent) {
  Bytes wrong{0x03, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07, 0x03};
  IncomingPrintSpool spool;
  // The first byte is already wrong, but seven bytes must pass without an error.
  spool.append(ByteView(wrong).first(7));
  EXPECT_THROW(spool.append(ByteView(wrong).subspan(7, 1)), IPPError);
  // The version in these blocks is acceptable, so the tag in the ninth byte alone causes the
  // failure.
  for (std::uint8_t tag : {0x00, 0x7F}) {
    Bytes badTag{0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07, tag};
    EXPECT_THROW(IncomingPrintSpool::endOfAttributes(badTag), IPPError);
  }
}

TEST_F(IncomingPrintSpoolTest, EndOfAttributesAsksForMoreAnywhereInsideTheBlock) {
  auto block = attributeBlock();
  for (std::size_t n = 0; n < block.size(); ++n)
    EXPECT_FALSE(IncomingPrintSpool::endOfAttributes(ByteView(block).first(n))) << n;
  // The result counts the end tag, so it is also the offset of the first document byte.
  EXPECT_EQ(IncomingPrintSpool::endOfAttributes(concat(block, "more")), block.size());
}

TEST_F(IncomingPrintSpoolTest, BodyEndingAtTheEndTagHasNoDocument) {
  IncomingPrintSpool spool;
  spool.append(attributeBlock());
  spool.append({});
  auto request = spool.finish();
  EXPECT_FALSE(request.document);
  EXPECT_EQ(request.documentBytes, 0u);
  EXPECT_TRUE(spoolFiles().empty());
}

TEST_F(IncomingPrintSpoolTest, AttributeBlockLimit) {
  {
    IncomingPrintSpool spool;
    // The limit of 2 MiB includes the end tag: this block just fits, and the next one is a byte
    // too long.
    auto block = attributeBlockOfSize(2097152);
    ASSERT_EQ(block.size(), 2097152u);
    spool.append(block);
    EXPECT_EQ(spool.finish().attributes.size(), 2097152u);
  }
  {
    IncomingPrintSpool spool;
    auto block = attributeBlockOfSize(2097153);
    ASSERT_EQ(block.size(), 2097153u);
    EXPECT_THROW(spool.append(block), IPPError);
  }
  {  // the end tag has not come yet
    IncomingPrintSpool spool;
    auto block = attributeBlockOfSize(2097153, false);
    // Cuts the last byte of the last value. The block is then as long as allowed but unfinished,
    // so the next byte must fail whatever it contains.
    block.resize(2097152);
    spool.append(block);
    EXPECT_THROW(spool.append(Bytes{'x'}), IPPError);
  }
}

TEST_F(IncomingPrintSpoolTest, DocumentAndBodyLimits) {
  // The file is never flushed here, so the gigabyte stays in the page cache.
  Bytes piece(1 << 20, 'd');
  {
    IncomingPrintSpool spool;
    spool.append(attributeBlock());
    // 1024 pieces of 1 MiB fill the document to its limit of 1 GiB exactly.
    for (int i = 0; i < 1024; ++i) spool.append(piece);
    EXPECT_EQ(spool.documentBytes(), IncomingPrintSpool::documentLimit);
    EXPECT_THROW(spool.append(Bytes{'d'}), IPPError);
    spool.abortIfNeeded();
  }
  EXPECT_TRUE(spoolFiles().empty());
  {  // whole body: attributes of 2 MiB plus a full document would be one byte over
    IncomingPrintSpool spool;
    auto block = attributeBlockOfSize(2097152);
    spool.append(block);
    for (int i = 0; i < 1023; ++i) spool.append(piece);
    // One byte short, so that the total stops just below the limit and the next append reaches it
    // exactly.
    Bytes last((1 << 20) - 1, 'd');
    spool.append(last);
    EXPECT_EQ(spool.total(), IncomingPrintSpool::bodyLimit - 1);
    spool.append(Bytes{'d'});
    EXPECT_EQ(spool.total(), IncomingPrintSpool::bodyLimit);
    // The document has also reached its own limit of 1 GiB at this point.
    EXPECT_THROW(spool.append(Bytes{'d'}), IPPError);
    spool.abortIfNeeded();
  }
  EXPECT_TRUE(spoolFiles().empty());
}

TEST_F(IncomingPrintSpoolTest, FinishWithoutEndTagFailsAndAbortRemovesTheFile) {
  IncomingPrintSpool spool;
  auto block = attributeBlock();
  // Removes the end tag, without which finish() cannot tell where the attributes stop.
  block.pop_back();
  spool.append(block);
  EXPECT_THROW(spool.finish(), IPPError);
  spool.abortIfNeeded();
  EXPECT_TRUE(spoolFiles().empty());

  IncomingPrintSpool failing;
  failing.append(concat(attributeBlock(), "partial document"));
  EXPECT_EQ(spoolFiles().size(), 1u);
  failing.abortIfNeeded();
  EXPECT_TRUE(spoolFiles().empty());
}

TEST_F(IncomingPrintSpoolTest, AbortAfterFinishKeepsTheHandedOverFile) {
  IncomingPrintSpool spool;
  spool.append(concat(attributeBlock(), "kept"));
  auto request = spool.finish();
  // The file was handed over by finish(), so there is nothing left for the spool to remove.
  spool.abortIfNeeded();
  ASSERT_TRUE(request.document);
  EXPECT_EQ(contents(*request.document), "kept");
}

TEST_F(IncomingPrintSpoolTest, ExplicitRootIsUsed) {
  // The test does not create this folder. The spool puts its own "incoming" folder below it.
  auto root = home_ / "elsewhere";
  IncomingPrintSpool spool(root);
  spool.append(concat(attributeBlock(), "x"));
  auto request = spool.finish();
  ASSERT_TRUE(request.document);
  EXPECT_EQ(request.document->parent_path(), root / "incoming");
}

}  // namespace
}  // namespace kv
