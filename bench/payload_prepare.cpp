// Block store preparation against its baseline in the same run:
//  1. peak resident memory while preparing a sparse 1 GiB document (goal: under 64 MiB);
//  2. FilePayloadStore::prepare of a 256 MiB document on tmpfs against raw OpenSSL
//     AES-256-GCM plus SHA-256 over the same bytes in 1 MiB pieces, as a ratio of
//     throughputs (goal: at least 0.7).
// Usage: bench_payload_prepare [megabytes (256)] [rounds (3)] [folder (/dev/shm)]
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchUsage.h"
#include "records/FilePayload.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string job = "0b7f1f0e-3a7c-4d86-bf5b-2f4f7e1f9c01";

// Processor time of the whole process (all threads), user and system.
double processorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  // Time on several threads adds up, so this can grow faster than the wall clock.
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Linux gives ru_maxrss in KiB. It is a high-water mark for the life of the process and does not
// fall when memory is freed, so a reading includes every earlier peak.
long peakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The OpenSSL calls below answer 1 on success, hence their comparisons with 1. Inside main's try
// block the text ends up after "failed: " on standard error.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Raw OpenSSL: seal each 1 MiB piece with a fresh nonce and hash everything.
double rawSealAndHash(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& key) {
  constexpr std::size_t block = 1048576;
  // Room for a 12-byte nonce, the ciphertext and a 16-byte tag, in that order. Each piece
  // overwrites the one before; nothing is kept.
  std::vector<std::uint8_t> out(block + 28);
  std::uint8_t digest[32];
  unsigned int digestLength = 0;
  auto start = Clock::now();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  check(EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1, "digest init");
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  // The identifier in this text is the one main sets as connection.id, and the piece's index is
  // appended below, so each piece is bound to its own position.
  const std::string aad = "Kestrovane/v2/5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10/" + job + "/chunk/";
  for (std::size_t offset = 0, index = 0; offset < data.size(); offset += block, ++index) {
    // The last piece may be shorter: at 2.5 MiB the third starts at 2097152 and has 524288 bytes.
    std::size_t n = std::min(block, data.size() - offset);
    const std::uint8_t* in = data.data() + offset;
    check(EVP_DigestUpdate(md, in, n) == 1, "digest");
    check(RAND_bytes(out.data(), 12) == 1, "nonce");
    std::string blockAad = aad + std::to_string(index);
    int length = 0;
    // The nonce just drawn at the front of `out` is read from there as the IV. Reusing one with
    // the same key would break GCM, so it is drawn anew for each piece.
    check(EVP_EncryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1,
          "init");
    // A null output pointer makes OpenSSL take the input as additional data: authenticated, but
    // not encrypted. It has to come before the plaintext.
    check(EVP_EncryptUpdate(cipher, nullptr, &length,
                            reinterpret_cast<const unsigned char*>(blockAad.data()),
                            static_cast<int>(blockAad.size())) == 1,
          "aad");
    check(EVP_EncryptUpdate(cipher, out.data() + 12, &length, in, static_cast<int>(n)) == 1,
          "seal");
    // GCM has no padding, so this writes no bytes; it completes the tag, which can be read only
    // afterwards. For a full piece the tag lies at 1048588 and ends at 1048604, the end of `out`.
    check(EVP_EncryptFinal_ex(cipher, out.data() + 12 + length, &length) == 1, "final");
    check(EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + n) == 1, "tag");
  }
  check(EVP_DigestFinal_ex(md, digest, &digestLength) == 1, "digest final");
  EVP_CIPHER_CTX_free(cipher);
  EVP_MD_CTX_free(md);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path makeFolder(const fs::path& parent) {
  std::string pattern = (parent / "kv-bench-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  kv::bench::answerHelp(argc, argv,
                        "bench_payload_prepare [megabytes (256)] [rounds (3)] [folder (/dev/shm)]");
  std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 256;
  int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  fs::path parent = argc > 3 ? argv[3] : "/dev/shm";
  fs::path folder = makeFolder(parent);

  kv::PrinterConnection connection;
  connection.id = "5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10";
  // AES-256 takes a key of exactly 32 bytes, and the raw baseline reads that many through a bare
  // pointer.
  connection.key = std::vector<std::uint8_t>(32);
  RAND_bytes(connection.key.data(), 32);
  kv::FilePayloadStore store(folder / "root");
  // Becomes 1 when the memory goal is missed or something throws. The throughput ratio is only
  // printed and does not change it.
  int status = 0;

  try {
    // 1. Peak memory over a sparse 1 GiB document, measured first while the
    //    process is still small.
    {
      auto sparse = folder / "sparse.pdf";
      int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      // Nine bytes are written and the file is then extended to 1 GiB. The rest is a hole that
      // reads as zeros and takes up next to no storage.
      check(fd >= 0 && ::write(fd, "%PDF-1.7\n", 9) == 9 && ::ftruncate(fd, 1073741824) == 0,
            "sparse document");
      ::close(fd);
      long before = peakResidentKiB();
      auto start = Clock::now();
      auto manifest = store.prepare(sparse, job, "sparse", "application/pdf", {}, connection, {});
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      long after = peakResidentKiB();
      std::printf(
          "sparse 1 GiB: %lld blocks in %.2f s; peak RSS before %.1f MiB, after %.1f MiB "
          "(goal < 64 MiB)\n",
          static_cast<long long>(manifest.chunks), seconds, before / 1024.0, after / 1024.0);
      // The same job id is prepared again in every round below, so each preparation is released
      // before the next.
      store.release(job);
      fs::remove(sparse);
      // The limit applies to the peak of the whole process, not to the growth since `before`. Both
      // are in KiB, so 64 MiB is 65536. A miss does not stop the second measurement.
      if (after >= 64 * 1024) status = 1;
    }

    // 2. Throughput against the raw cipher and digest over the same bytes.
    std::vector<std::uint8_t> data(megabytes * 1048576);
    RAND_bytes(data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
    // Only the first MiB is random; each later byte is the one 1 MiB before it, XORed with its own
    // MiB number. Piece 1 is piece 0 XOR 1, and piece 2 is piece 1 XOR 2, which is piece 0 XOR 3.
    for (std::size_t i = 1048576; i < data.size(); ++i) data[i] = data[i - 1048576] ^ (i >> 20);
    // Done after the loop, so the PDF header stands only at the start and is not carried into
    // later pieces.
    std::copy_n("%PDF-1.7\n", 9, data.begin());
    auto file = folder / "document.pdf";
    {
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      check(fd >= 0, "document");
      // write may take fewer bytes than asked, so the loop goes on from `done`. Both an error and
      // a result of 0 end the run through check.
      for (std::size_t done = 0; done < data.size();) {
        auto n = ::write(fd, data.data() + done, data.size() - done);
        check(n > 0, "write document");
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }

    // The wall times keep the best round, starting from a value any real round beats, while the
    // processor times are summed and divided by the rounds when printed.
    double bestRaw = 1e9, bestPrepare = 1e9, rawCpu = 0, prepareCpu = 0;
    for (int round = 0; round < rounds; ++round) {
      double cpu = processorSeconds();
      bestRaw = std::min(bestRaw, rawSealAndHash(data, connection.key));
      rawCpu += processorSeconds() - cpu;
      cpu = processorSeconds();
      // The clock covers prepare alone, and the release follows both readings. Prepare starts from
      // the file, whereas the baseline has its bytes in memory.
      auto start = Clock::now();
      store.prepare(file, job, "bench", "application/pdf", {}, connection, {});
      bestPrepare =
          std::min(bestPrepare, std::chrono::duration<double>(Clock::now() - start).count());
      prepareCpu += processorSeconds() - cpu;
      store.release(job);
    }
    double mib = static_cast<double>(megabytes);
    std::printf("raw AES-256-GCM + SHA-256: %.0f MiB/s (%.2f s processor time per run)\n",
                mib / bestRaw, rawCpu / rounds);
    std::printf(
        "FilePayloadStore::prepare on %s: %.0f MiB/s (%.2f s processor time per run, "
        "all threads)\n",
        parent.c_str(), mib / bestPrepare, prepareCpu / rounds);
    // Both handle the same bytes, so the ratio of throughputs is the inverse ratio of times: raw
    // 0.20 s and prepare 0.25 s give 0.80.
    std::printf("ratio prepare/raw: %.2f (goal >= 0.7)\n", bestRaw / bestPrepare);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    status = 1;
  }
  // Also reached after a failure. With an error code remove_all does not throw, so a failed
  // clean-up leaves the status as it was.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return status;
}
