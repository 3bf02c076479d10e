// The size limits of the block store on a sparse document of the largest size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures/TempFolder.h"
#include "records/FilePayload.h"
#include "records/TransferError.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class LargeDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    // Id and key go into the sealing of the blocks. The other fields keep their defaults.
    connection.id = "5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10";
    connection.key = Bytes(32, 0x21);
  }
  // A PDF header followed by a hole up to `size` bytes.
  fs::path sparsePdf(off_t size) {
    auto path = folder / "large.pdf";
    // O_TRUNC on the fixed name replaces the file of an earlier call, so use one result before
    // asking for the next. The hole reads as zeros. The checks are EXPECT because ASSERT needs a
    // function that returns void.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "%PDF-1.7\n", 9), 9);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  }

  test::TempFolder temp{"kv-limits"};
  // Refers into temp, which must therefore be declared first.
  const fs::path& folder = temp.path();
  PrinterConnection connection;
  const std::string job = "0b7f1f0e-3a7c-4d86-bf5b-2f4f7e1f9c01";
};

TEST_F(LargeDocument, OneGibibyteGives1024BlocksAndOneByteMoreIsRefusedBeforeAnyWrite) {
  FilePayloadStore store(folder / "root");
  // 1024 blocks of 1048576 bytes plus one byte, which would need a 1025th block.
  auto tooLarge = sparsePdf(1073741825);
  try {
    store.prepare(tooLarge, job, "t", "application/pdf", PrintOptions{}, connection, std::nullopt);
    FAIL() << "accepted";
  } catch (const TransferError& e) {
    EXPECT_STREQ(e.what(), "Dokument ist leer oder größer als 1 GB.");
  }
  EXPECT_FALSE(fs::exists(folder / "root"));

  auto largest = sparsePdf(1073741824);
  auto manifest =
      store.prepare(largest, job, "t", "application/pdf", PrintOptions{}, connection, std::nullopt);
  EXPECT_EQ(manifest.size, 1073741824);
  EXPECT_EQ(manifest.chunks, 1024);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(store.directory(job))) {
    // 1048576 bytes of plaintext plus the 28 that sealing adds. The sealed blocks are not sparse,
    // so the test needs a good 1 GiB of free disk space.
    EXPECT_EQ(entry.file_size(), 1048604u);
    ++files;
  }
  EXPECT_EQ(files, 1024u);
  EXPECT_TRUE(fs::exists(store.chunk(job, 1023)));
  EXPECT_NO_THROW(store.verify(manifest, connection));
  store.release(job);
  EXPECT_FALSE(fs::exists(store.directory(job)));
}

}  // namespace
}  // namespace kv
