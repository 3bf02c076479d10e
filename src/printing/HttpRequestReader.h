// Reads one HTTP/1.0 or HTTP/1.1 request of the narrow profile the loopback
// printer accepts: a POST of application/ipp to the print path, without a
// browser Origin, framed by Content-Length or chunked coding. The body streams
// into an IncomingPrintSpool.
//
// The reader does no I/O itself; its driver loops:
//   for (;;) switch (reader.advance()) {
//     case Wait::receive: reader.received(<one receive of 1..65536 bytes>); break;
//     case Wait::sendContinue: <send HttpRequestReader::continueReply>; reader.continueSent();
//     break; case Wait::complete: return reader.request();
//   }
// Every rule breach throws IPPError malformed; spool errors pass through. Once
// the spool exists, any failure (also the driver's, or destroying the reader
// before the request was taken) deletes its file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.h"
#include "printing/IncomingPrintSpool.h"

namespace kv {

class HttpRequestReader {
 public:
  static constexpr std::size_t receiveLimit = 65536;
  static constexpr std::size_t headerLimit = 65535;
  static constexpr std::size_t chunkLineLimit = 16;
  static constexpr std::size_t chunkLineBuffer = 1023;
  static constexpr std::uint64_t minimumLength = 9;  // smallest IPP message
  static constexpr std::string_view continueReply = "HTTP/1.1 100 Continue\r\n\r\n";

  enum class Wait { receive, sendContinue, complete };

  HttpRequestReader();
  ~HttpRequestReader();
  HttpRequestReader(const HttpRequestReader&) = delete;
  HttpRequestReader& operator=(const HttpRequestReader&) = delete;

  // Consumes buffered bytes as far as the rules allow and says what the read waits for.
  Wait advance();
  // The bytes of one receive; none means the client closed its side (malformed).
  void received(ByteView bytes);
  void continueSent();
  // True once the request line and header block are read (or the read failed).
  bool headerRead() const { return state_ != State::readingHeader; }
  // The finished request (after Wait::complete); its spool file now belongs to the caller.
  IncomingPrintRequest request();
  // The connection failed: removes the spool file, if any.
  void abort() noexcept;

 private:
  enum class State {
    readingHeader,
    sendingContinue,
    readingFixedBody,
    readingChunkSize,
    readingChunkData,
    readingChunkEnd,
    readComplete,
    readFailed
  };

  Wait step();
  void acceptHeader(std::size_t end);
  void startBody();
  void feedSpool(std::uint64_t due);

  State state_ = State::readingHeader;
  Bytes buffer_;
  std::size_t searched_ = 0;  // header bytes already searched for CR LF CR LF
  std::map<std::string, std::string> fields_;
  bool chunked_ = false;
  std::uint64_t length_ = 0;    // Content-Length
  std::uint64_t chunkDue_ = 0;  // bytes of the current chunk still due
  bool lastChunk_ = false;
  std::unique_ptr<IncomingPrintSpool> spool_;
  std::optional<IncomingPrintRequest> request_;
};

}  // namespace kv
