/*
 * Follows a print document through the block store. prepare checks a file, cuts it into sealed
 * blocks and returns the manifest that describes them. open and verify turn blocks back into
 * plaintext and check them against that manifest, receive takes over blocks from a peer, and
 * release deletes the job's folder. A block is tied to its connection, job and index, so manifest
 * and connection have to accompany it. Failures are compared as text: a message, "CryptoError" or
 * "system_error:" with its number.
 */
#include "records/FilePayload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "base/Base64.h"
#include "base/Crypto.h"
#include "fixtures/ErrorText.h"
#include "fixtures/TempFolder.h"
#include "records/TransferError.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

const std::string job = "0b7f1f0e-3a7c-4d86-bf5b-2f4f7e1f9c01";

PrinterConnection connection() {
  PrinterConnection c;
  c.id = "5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10";
  c.relay = "https://relay.example.org";
  c.role = StationRole::peer;
  c.token = "token";
  c.key = Bytes(32, 0x33);
  c.name = "Drucker";
  return c;
}

// The pattern repeats after 251 bytes, which does not divide the block size of 1048576. Block 1
// thus starts at step 149 of the pattern and not at step 0, and blocks joined in the wrong order
// give a different document. The magic overwrites the start and is cut if the document is shorter.
Bytes document(std::string_view magic, std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251);
  std::copy(magic.begin(), magic.begin() + std::min(magic.size(), size), data.begin());
  return data;
}

// Replaces an existing file. The stream closes on leaving the function, so the caller finds the
// data written.
fs::path writeFile(const fs::path& path, ByteView data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

// A file that cannot be opened reads as empty, so tests for a missing file use fs::exists.
Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// lstat looks at the entry itself and not at the target of a link. The mask removes the file type,
// so the result compares directly with 0600 or 0700. If the call fails, the zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class FilePayloadTest : public ::testing::Test {
 protected:
  test::TempFolder temp{"kv-payload"};
  // Takes its path from temp, so temp has to stand before it: members are initialised in the order
  // of their declaration.
  FilePayloadStore store{temp.path() / "root"};
  PrinterConnection c = connection();

  // The default format leaves it to the store to recognise the document by its first bytes. The
  // source file lies beside the store's root, not in it, and the next call overwrites it.
  FileManifest prepare(const Bytes& data, std::string format = "application/octet-stream",
                       std::string title = "Dokument") {
    auto file = writeFile(temp.path() / "spool.bin", data);
    return store.prepare(file, job, title, format, PrintOptions{}, c, std::nullopt);
  }
};

TEST_F(FilePayloadTest, BlocksOfA1048577BytePdf) {
  // One byte more than a full block, so the second block holds a single byte. Sealing adds 28
  // bytes, which gives files of 1048576 + 28 = 1048604 and 1 + 28 = 29 bytes.
  auto data = document("%PDF-1.7\n", 1048577);
  auto manifest = prepare(data, "application/pdf", "Rechnung");
  EXPECT_EQ(manifest.version, 2);
  EXPECT_EQ(manifest.id, job);
  EXPECT_EQ(manifest.title, "Rechnung");
  EXPECT_EQ(manifest.format, "application/pdf");
  EXPECT_EQ(manifest.size, 1048577);
  EXPECT_EQ(manifest.chunks, 2);
  // The checksum covers the plain document, not the sealed blocks, so sealing the same document
  // again does not change it.
  EXPECT_EQ(manifest.checksum, hexDigest(data));
  EXPECT_NO_THROW(manifest.validate());

  auto folder = store.directory(job);
  EXPECT_EQ(folder, temp.path() / "root" / "payloads" / job);
  EXPECT_EQ(fs::file_size(folder / "0.bin"), 1048604u);
  EXPECT_EQ(fs::file_size(folder / "1.bin"), 29u);
  EXPECT_FALSE(fs::exists(folder / "2.bin"));
  EXPECT_EQ(modeOf(folder / "0.bin"), 0600u);
  EXPECT_EQ(modeOf(folder / "1.bin"), 0600u);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(temp.path() / "root" / "payloads"), 0700u);

  // The blocks open back to the document, each only at its own position.
  Bytes joined;
  for (std::int64_t i = 0; i < manifest.chunks; ++i) {
    auto plain = FilePayloadStore::open(store.readBlock(job, i), i, manifest, c);
    joined.insert(joined.end(), plain.begin(), plain.end());
  }
  EXPECT_EQ(joined, data);
  EXPECT_NO_THROW(store.verify(manifest, c));
}

TEST_F(FilePayloadTest, BlockAdditionalDataBindsConnectionJobAndIndex) {
  // Gives four blocks: 0 to 2 are full, block 3 holds the last 10 bytes.
  auto manifest = prepare(document("%PDF-", 3 * 1048576 + 10));
  auto block1 = store.readBlock(job, 1);
  // Made with the documented additional data by the plain cipher.
  auto aad = "Kestrovane/v2/" + c.id + "/" + job + "/chunk/1";
  EXPECT_EQ(aesgcm::open(c.key, block1, asBytes(aad)).size(), 1048576u);
  // Block 1 offered as block 2 (same length): authentication fails.
  EXPECT_EQ(test::errorText([&] { FilePayloadStore::open(block1, 2, manifest, c); }),
            "CryptoError");
  // Offered as block 3 (the short last one): the length is refused first.
  EXPECT_EQ(test::errorText([&] { FilePayloadStore::open(block1, 3, manifest, c); }),
            "Ungültige Blockgröße.");
  // Index 4 is the first one past the end, -1 lies before the start. Both are refused with the
  // message for a wrong length, not by the cipher.
  EXPECT_EQ(test::errorText([&] { FilePayloadStore::open(block1, 4, manifest, c); }),
            "Ungültige Blockgröße.");
  EXPECT_EQ(test::errorText([&] { FilePayloadStore::open(block1, -1, manifest, c); }),
            "Ungültige Blockgröße.");
  // The key stays the same and just the id changes, so the failure shows that the connection's id
  // is part of the additional data.
  auto other = c;
  other.id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  EXPECT_EQ(test::errorText([&] { FilePayloadStore::open(block1, 1, manifest, other); }),
            "CryptoError");
  auto otherJob = manifest;
  otherJob.id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  EXPECT_EQ(test::errorText([&] { FilePayloadStore::open(block1, 1, otherJob, c); }),
            "CryptoError");
}

TEST_F(FilePayloadTest, SizesAtTheEdges) {
  // Nothing but the PDF mark: 5 bytes, sealed 5 + 28 = 33.
  auto five = prepare(toBytes("%PDF-"));
  EXPECT_EQ(five.size, 5);
  EXPECT_EQ(five.chunks, 1);
  EXPECT_EQ(fs::file_size(store.chunk(job, 0)), 33u);
  store.release(job);

  // Exactly one full block. No empty second block may follow it.
  auto exact = prepare(document("%PDF-", 1048576));
  EXPECT_EQ(exact.chunks, 1);
  EXPECT_EQ(fs::file_size(store.chunk(job, 0)), 1048604u);
  store.release(job);
  EXPECT_FALSE(fs::exists(store.directory(job)));
  EXPECT_NO_THROW(store.release(job));  // nothing there: no effect

  // An empty document is refused for its size before its format is looked at, with the same
  // message as one that is too large.
  EXPECT_EQ(test::errorText([&] { prepare({}); }), "Dokument ist leer oder größer als 1 GB.");
  EXPECT_FALSE(fs::exists(store.directory(job)));
}

TEST_F(FilePayloadTest, FormatSniffing) {
  struct Case {
    const char* label;
    std::string head;
    std::string announced;
    std::string expected;  // format, or the error text
  };
  // With application/octet-stream the store takes the format it finds. A specific type must match
  // that format exactly, including upper and lower case. Content that is not recognised gives the
  // "unsupported" error whatever was announced, because recognition comes before the comparison.
  std::vector<Case> cases = {
      {"pdf", "%PDF-1.4", "application/pdf", "application/pdf"},
      {"pdf as octet-stream", "%PDF-1.4", "application/octet-stream", "application/pdf"},
      {"pwg raster", "RaS2PwgRaster", "image/pwg-raster", "image/pwg-raster"},
      {"urf", "UNIRAST\0", "image/urf", "image/urf"},
      {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg", "image/jpeg"},
      {"jpeg as octet-stream", "\xFF\xD8\xFF\xDB", "application/octet-stream", "image/jpeg"},
      {"pdf announced as urf", "%PDF-1.4", "image/urf",
       "Druckformat und Dokument stimmen nicht überein."},
      {"pdf announced in capitals", "%PDF-1.4", "Application/PDF",
       "Druckformat und Dokument stimmen nicht überein."},
      {"plain text", "Hello, printer", "application/octet-stream",
       "Nicht unterstütztes Druckformat."},
      {"plain text announced as pdf", "Hello, printer", "application/pdf",
       "Nicht unterstütztes Druckformat."},
      {"first four of %PDF-", "%PDF", "application/pdf", "Nicht unterstütztes Druckformat."},
      {"six letters of UNIRAST", "UNIRAS", "image/urf", "Nicht unterstütztes Druckformat."},
      {"RaS3", "RaS3", "image/pwg-raster", "Nicht unterstütztes Druckformat."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    Bytes data(k.head.begin(), k.head.end());
    data.resize(std::max<std::size_t>(data.size(), k.head.size()));
    std::string result;
    // Format name and error text share one string, since no format reads like an error message.
    try {
      result = prepare(data, k.announced).format;
    } catch (const TransferError& e) {
      result = e.what();
      // Refused documents leave no block behind.
      EXPECT_FALSE(fs::exists(store.directory(job)));
    }
    EXPECT_EQ(result, k.expected);
    // Removes the blocks of an accepted case, so the check for leftovers in the next refused case
    // starts from nothing. After a refusal the call has no effect.
    store.release(job);
  }
  EXPECT_EQ(payload::sniffFormat(asBytes(std::string_view("UNIRAST", 7))), "image/urf");
}

TEST_F(FilePayloadTest, TitleIsCutToTwoHundredCharactersOnGraphemeBoundaries) {
  // Each "e" + combining acute is one character of three bytes.
  std::string title;
  // 250 characters, but 500 code points and 750 bytes. The cut must leave 200 characters, which
  // are 600 bytes. Counting code points would stop after 100 characters.
  for (int i = 0; i < 250; ++i) title += "e\u0301";
  auto manifest = prepare(document("%PDF-", 10), "application/pdf", title);
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "e\u0301";
  EXPECT_EQ(manifest.title, expected);
  // A received manifest with a longer title still passes.
  manifest.title = title;
  EXPECT_NO_THROW(manifest.validate());
}

TEST_F(FilePayloadTest, IdsAndIndicesAreCheckedBeforeTheyNameAFile) {
  // Id and index are both wrong here, and the index error wins because the index is checked first.
  // The largest index is 1023, since a document has at most 1024 blocks.
  EXPECT_EQ(test::errorText([&] { store.chunk("not-a-uuid", 1024); }), "Ungültiger Datenblock.");
  EXPECT_EQ(test::errorText([&] { store.chunk("not-a-uuid", -1); }), "Ungültiger Datenblock.");
  // An id becomes a folder name. If this one were joined to the root unchecked, the path would
  // lead out of it.
  EXPECT_EQ(test::errorText([&] { store.chunk("../../etc", 0); }), "Ungültige Auftragskennung.");
  EXPECT_EQ(test::errorText([&] { store.directory(job + "/.."); }), "Ungültige Auftragskennung.");
  EXPECT_EQ(test::errorText([&] { store.release(""); }), "Ungültige Auftragskennung.");
  EXPECT_EQ(store.chunk(job, 1023), store.directory(job) / "1023.bin");
  EXPECT_EQ(store.chunk(job, 0).filename(), "0.bin");

  auto file = writeFile(temp.path() / "doc.pdf", document("%PDF-", 100));
  EXPECT_EQ(test::errorText([&] {
              store.prepare(file, "../escape", "t", "application/pdf", PrintOptions{}, c,
                            std::nullopt);
            }),
            "Ungültige Auftragskennung.");
  // Creating the store and asking for paths makes no folders, and the refused prepare stopped
  // before making one.
  EXPECT_FALSE(fs::exists(temp.path() / "root"));
}

TEST_F(FilePayloadTest, AFailedBlockWriteFailsThePreparation) {
  // The job's folder is taken by a file: the first block cannot be written.
  fs::create_directories(temp.path() / "root" / "payloads");
  writeFile(temp.path() / "root" / "payloads" / job, toBytes("x"));
  auto data = document("%PDF-", 3 * 1048576);
  // The test passes by landing in the empty handler at the end. The TransferError handler stands
  // before it, because the general one would swallow that error unnoticed.
  try {
    prepare(data);
    FAIL() << "reported success";
  } catch (const TransferError& e) {
    FAIL() << "the file system's error should pass through, got " << e.what();
  } catch (const std::exception&) {
  }
}

TEST_F(FilePayloadTest, WholeDocumentCheck) {
  auto data = document("%PDF-", 2 * 1048576 + 100);
  auto manifest = prepare(data);
  EXPECT_NO_THROW(store.verify(manifest, c));

  // The manifest may carry its checksum in upper case.
  auto upper = manifest;
  for (auto& ch : upper.checksum) ch = static_cast<char>(std::toupper(ch));
  EXPECT_NO_THROW(store.verify(upper, c));

  // A checksum that does not match the blocks.
  auto wrongSum = manifest;
  // Picks a digit that differs whatever the checksum starts with. The blocks are still authentic,
  // so just the comparison over the whole document can notice this.
  wrongSum.checksum[0] = wrongSum.checksum[0] == '0' ? '1' : '0';
  EXPECT_EQ(test::errorText([&] { store.verify(wrongSum, c); }),
            "Dokument ist unvollständig oder beschädigt.");

  // One flipped byte in a stored block.
  auto path = store.chunk(job, 1);
  auto original = readFile(path);
  auto flipped = original;
  // One bit changes and the length stays the same, so the size check passes and authentication has
  // to catch it.
  flipped[500] ^= 0x01;
  writeFile(path, flipped);
  EXPECT_EQ(test::errorText([&] { store.verify(manifest, c); }), "CryptoError");
  writeFile(path, original);
  EXPECT_NO_THROW(store.verify(manifest, c));

  // A missing block.
  fs::remove(path);
  // The file system's error comes through with its number and is not turned into the message for a
  // damaged document.
  EXPECT_EQ(test::errorText([&] { store.verify(manifest, c); }),
            "system_error:" + std::to_string(ENOENT));
}

TEST_F(FilePayloadTest, ReceivingStoresOnlyAuthenticBlocksAndRefusesContradictions) {
  // The peer prepares into its own root; the host receives into another.
  auto data = document("\xFF\xD8\xFF", 1048576 + 5000);
  auto manifest = prepare(data, "image/jpeg");
  FilePayloadStore host(temp.path() / "host");
  auto block0 = store.readBlock(job, 0);
  auto block1 = store.readBlock(job, 1);

  // A forged block (right length, wrong key) is refused and nothing is written.
  auto forged = aesgcm::seal(Bytes(32, 0x99), Bytes(1048576, 0),
                             asBytes("Kestrovane/v2/" + c.id + "/" + job + "/chunk/0"));
  EXPECT_EQ(test::errorText([&] { host.receive(forged, 0, manifest, c); }), "CryptoError");
  EXPECT_FALSE(fs::exists(host.chunk(job, 0)));
  // Block 1 has 5000 + 28 = 5028 bytes where block 0 needs 1048604. Below, index 2 is one past the
  // last block.
  EXPECT_EQ(test::errorText([&] { host.receive(block1, 0, manifest, c); }),
            "Ungültige Blockgröße.");
  EXPECT_EQ(test::errorText([&] { host.receive(block0, 2, manifest, c); }),
            "Ungültige Blockgröße.");

  host.receive(block0, 0, manifest, c);
  EXPECT_EQ(readFile(host.chunk(job, 0)), block0);
  EXPECT_EQ(modeOf(host.chunk(job, 0)), 0600u);
  // Block 1 has not arrived yet, so verify fails when it wants to open its file.
  EXPECT_EQ(test::errorText([&] { host.verify(manifest, c); }),
            "system_error:" + std::to_string(ENOENT));

  // The same bytes again are accepted without rewriting the file.
  struct stat before {};
  ::stat(host.chunk(job, 0).c_str(), &before);
  host.receive(block0, 0, manifest, c);
  struct stat after {};
  ::stat(host.chunk(job, 0).c_str(), &after);
  // A replaced file would normally have another inode, one rewritten in place another modification
  // time. The two checks together cover both ways.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  // Another authentic sealing of the same plaintext differs (fresh nonce): refused.
  auto plain0 = FilePayloadStore::open(block0, 0, manifest, c);
  auto resealed =
      aesgcm::seal(c.key, plain0, asBytes("Kestrovane/v2/" + c.id + "/" + job + "/chunk/0"));
  // A stored block is compared by its sealed bytes, not by its plaintext. A sender that repeats a
  // block must therefore send the same bytes again and not seal it anew.
  EXPECT_EQ(test::errorText([&] { host.receive(resealed, 0, manifest, c); }),
            "Widersprüchlicher Datenblock.");
  EXPECT_EQ(readFile(host.chunk(job, 0)), block0);

  host.receive(block1, 1, manifest, c);
  EXPECT_NO_THROW(host.verify(manifest, c));
}

TEST_F(FilePayloadTest, ConcurrentReceivesOfOneBlockStoreExactlyOne) {
  // Two authentic but different sealings of block 0, received by 16 threads at
  // once: one is stored, and only those who sent that one are told it is stored.
  auto manifest = prepare(document("%PDF-", 5000), "application/pdf");
  auto sealed = store.readBlock(job, 0);
  auto other = aesgcm::seal(c.key, FilePayloadStore::open(sealed, 0, manifest, c),
                            asBytes("Kestrovane/v2/" + c.id + "/" + job + "/chunk/0"));
  const std::array<const Bytes*, 2> blocks = {&sealed, &other};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // Each round needs its own root: once a block is stored, later calls meet the finished file
    // and there is no race left to test.
    FilePayloadStore host(temp.path() / ("host" + std::to_string(round)));
    constexpr int threads = 16;
    // Holds the threads back until the sixteenth has arrived, so that their receive calls overlap
    // as far as possible.
    std::latch start(threads);
    // Each thread writes its own element, and the reading starts after the joins, so no lock is
    // needed.
    std::array<std::string, threads> outcome;
    std::vector<std::thread> receivers;
    for (int i = 0; i < threads; ++i) {
      // i is captured by value, because the loop goes on changing it while the threads run.
      receivers.emplace_back([&, i] {
        start.arrive_and_wait();
        outcome[i] = test::errorText([&] { host.receive(*blocks[i % 2], 0, manifest, c); });
      });
    }
    for (auto& receiver : receivers) receiver.join();
    auto stored = readFile(host.chunk(job, 0));
    // kept is the value of i % 2 for the senders of the stored block. If it is 0, the eight even
    // threads report "no error" and the eight odd ones the contradiction. -1 stands for a file
    // that equals neither sealing, such as a mixture of both.
    int kept = stored == sealed ? 0 : stored == other ? 1 : -1;
    ASSERT_NE(kept, -1);
    for (int i = 0; i < threads; ++i) {
      EXPECT_EQ(outcome[i], i % 2 == kept ? "no error" : "Widersprüchlicher Datenblock.") << i;
    }
    // Counts the entries of the job's folder: the one block and nothing beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(host.chunk(job, 0).parent_path()),
                            fs::directory_iterator()),
              1)
        << "no temporary file left";
  }
}

TEST_F(FilePayloadTest, ManifestValidation) {
  auto valid = prepare(document("%PDF-", 3000));
  // The cases are judged at the moment of the stamp, so their age does not depend on how long the
  // test has been running.
  double now = valid.createdAt;
  struct Case {
    const char* label;
    std::function<void(FileManifest&)> change;
    bool passes;
  };
  const char* refused = "Ungültiger oder abgelaufener Druckauftrag.";
  // Where a case changes the size, it sets the matching number of chunks as well, so that the size
  // limit is what refuses it: 1073741825 bytes do need 1025 chunks. Times are in seconds, and 6 *
  // 86400 are six days. The NaN case matters because ordered comparisons with NaN are false, so a
  // plain test for "too old or too new" would let it pass.
  std::vector<Case> cases = {
      {"as made", [](FileManifest&) {}, true},
      {"6 days ahead", [&](FileManifest& m) { m.createdAt = now + 6 * 86400; }, true},
      {"6 days behind", [&](FileManifest& m) { m.createdAt = now - 6 * 86400; }, true},
      {"8 days ahead", [&](FileManifest& m) { m.createdAt = now + 8 * 86400; }, false},
      {"8 days behind", [&](FileManifest& m) { m.createdAt = now - 8 * 86400; }, false},
      {"createdAt not a number", [](FileManifest& m) { m.createdAt = std::nan(""); }, false},
      {"upper-case checksum",
       [](FileManifest& m) {
         for (auto& ch : m.checksum) ch = static_cast<char>(std::toupper(ch));
       },
       true},
      {"63-digit checksum", [](FileManifest& m) { m.checksum.pop_back(); }, false},
      {"65-digit checksum", [](FileManifest& m) { m.checksum += "0"; }, false},
      {"checksum not hex", [](FileManifest& m) { m.checksum[3] = 'g'; }, false},
      {"chunks one more", [](FileManifest& m) { m.chunks += 1; }, false},
      {"chunks one less", [](FileManifest& m) { m.chunks -= 1; }, false},
      {"version 1", [](FileManifest& m) { m.version = 1; }, false},
      {"id not a UUID", [](FileManifest& m) { m.id = "job-1"; }, false},
      {"upper-case id", [](FileManifest& m) { m.id = "0B7F1F0E-3A7C-4D86-BF5B-2F4F7E1F9C01"; },
       true},
      {"size 0", [](FileManifest& m) { m.size = 0, m.chunks = 0; }, false},
      {"size 1 GiB", [](FileManifest& m) { m.size = 1073741824, m.chunks = 1024; }, true},
      {"size 1 GiB + 1", [](FileManifest& m) { m.size = 1073741825, m.chunks = 1025; }, false},
      {"unknown format", [](FileManifest& m) { m.format = "text/plain"; }, false},
      {"octet-stream format", [](FileManifest& m) { m.format = "application/octet-stream"; },
       false},
  };
  // The change is made to a copy, so the cases do not build on each other.
  for (const auto& k : cases) {
    auto m = valid;
    k.change(m);
    EXPECT_EQ(test::errorText([&] { m.validate(now); }), k.passes ? "no error" : refused)
        << k.label;
  }

  // The sender's names pass the display-name rule; its own text passes through.
  auto withSender = valid;
  withSender.sender = PrintSender{"Anna", "Annas Computer"};
  EXPECT_NO_THROW(withSender.validate(now));
  withSender.sender = PrintSender{"Anna\nB", std::nullopt};
  EXPECT_EQ(test::errorText([&] { withSender.validate(now); }),
            "Bitte einen Namen mit 1 bis 120 Zeichen ohne Zeilenumbrüche eingeben.");
  // An empty computer name counts as a bad name and not as a missing one.
  withSender.sender = PrintSender{"Anna", ""};
  EXPECT_EQ(test::errorText([&] { withSender.validate(now); }),
            "Bitte einen Namen mit 1 bis 120 Zeichen ohne Zeilenumbrüche eingeben.");
  // Options come first.
  auto badOptions = valid;
  // Two faults at once: the message tells which check came first.
  badOptions.options.copies = 0;
  badOptions.version = 1;
  EXPECT_EQ(test::errorText([&] { badOptions.validate(now); }), "Ungültige Druckeinstellungen.");
}

TEST_F(FilePayloadTest, ManifestsAreStampedAndCheckedWithTheStoresClock) {
  // The store takes its time from this clock, both for the stamp in prepare and for the age check
  // in verify.
  ManualClock clock(1700000000.0);
  FilePayloadStore pinned(temp.path() / "pinned", clock.clock());
  auto file = writeFile(temp.path() / "doc.pdf", document("%PDF-", 100));
  auto manifest =
      pinned.prepare(file, job, "t", "application/pdf", PrintOptions{}, c, std::nullopt);
  EXPECT_EQ(manifest.createdAt, 1700000000.0);
  clock.advance(6 * 86400);
  EXPECT_NO_THROW(pinned.verify(manifest, c));
  // Six days and two more make eight. The blocks have not changed, so age alone makes verify
  // refuse them.
  clock.advance(2 * 86400);
  EXPECT_EQ(test::errorText([&] { pinned.verify(manifest, c); }),
            "Ungültiger oder abgelaufener Druckauftrag.");
}

TEST_F(FilePayloadTest, ManifestJsonRoundTripAndStrictness) {
  auto manifest = prepare(document("%PDF-", 10));
  manifest.sender = PrintSender{"Anna", std::nullopt};
  auto json = manifest.toJson();
  // Goes through text and not just through the Json object, so it also covers how the double in
  // createdAt is written and read back.
  EXPECT_EQ(FileManifest::fromJson(parseJson(dumpJson(json))), manifest);
  // A missing computer name is left out of the JSON, not written as null.
  EXPECT_FALSE(json["sender"].contains("computer"));
  // These keys must be present. sender is not among them, because a manifest may come without one.
  for (const char* key :
       {"version", "id", "title", "format", "options", "size", "chunks", "checksum", "createdAt"}) {
    auto broken = json;
    broken.erase(key);
    EXPECT_THROW(FileManifest::fromJson(broken), JsonError) << key;
  }
  auto fraction = json;
  // A fraction must be refused and not cut to 10, since the size determines the number and lengths
  // of the blocks.
  fraction["size"] = 10.5;
  EXPECT_THROW(FileManifest::fromJson(fraction), JsonError);
  auto nullSender = json;
  // An explicit null is read as no sender at all.
  nullSender["sender"] = nullptr;
  EXPECT_FALSE(FileManifest::fromJson(nullSender).sender);
}

}  // namespace
}  // namespace kv
