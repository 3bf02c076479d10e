// The loopback printer's HTTP request reader and its spool over untrusted bytes.
// The first input byte chooses how the rest is cut into receives. Only
// IPPError may come out; a read that fails leaves no spool file behind; a read
// that succeeds hands over a whole attribute block and a spool file holding
// exactly its document bytes.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "printing/HttpRequestReader.h"
#include "records/IPPError.h"

namespace {

std::filesystem::path incoming;

bool incomingEmpty() {
  std::error_code error;
  return !std::filesystem::exists(incoming, error) || std::filesystem::is_empty(incoming, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string folder = "/dev/shm/kv-http-fuzz-XXXXXX";
  if (!::mkdtemp(folder.data())) {
    folder = (std::filesystem::temp_directory_path() / "kv-http-fuzz-XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
  }
  ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  incoming = std::filesystem::path(folder) / "Kestrovane" / "incoming";
  std::atexit([] { std::filesystem::remove_all(incoming.parent_path().parent_path()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t step = data[0] == 0 ? 65536 : data[0];  // receive size
  kv::ByteView stream(data + 1, size - 1);
  std::size_t at = 0;
  bool continued = false;
  {
    kv::HttpRequestReader reader;
    try {
      for (;;) {
        auto wait = reader.advance();
        if (wait == kv::HttpRequestReader::Wait::receive) {
          auto n = std::min(step, stream.size() - at);
          reader.received(stream.subspan(at, n));
          at += n;
        } else if (wait == kv::HttpRequestReader::Wait::sendContinue) {
          if (continued) std::abort();  // asked for twice
          continued = true;
          reader.continueSent();
        } else {
          auto request = reader.request();
          auto end = kv::IncomingPrintSpool::endOfAttributes(request.attributes);
          if (!end || *end != request.attributes.size()) std::abort();
          if (request.document) {
            if (std::filesystem::file_size(*request.document) != request.documentBytes ||
                request.documentBytes == 0)
              std::abort();
            std::filesystem::remove(*request.document);
          } else if (request.documentBytes != 0) {
            std::abort();
          }
          break;
        }
      }
    } catch (const kv::IPPError&) {
    }
  }
  if (!incomingEmpty()) std::abort();  // a failed read left its spool file
  return 0;
}
