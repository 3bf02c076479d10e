/*
 * Parses one HTTP request out of bytes that arrive in arbitrary pieces, as a state machine that
 * resumes wherever the last piece ended. The driver's bytes collect in one buffer; each advance
 * consumes what it can, first the header block as a whole, then the body by announced length or
 * chunk by chunk into a spool. It returns only when it needs more bytes, when the interim reply
 * must go out, or when the spool has produced the request. A breach at any stage ends in abort,
 * after which the reader stays failed.
 */
#include "printing/HttpRequestReader.h"

#include <algorithm>
#include <vector>

#include "base/Utf8.h"
#include "records/IPPError.h"

namespace kv {

namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view headerEnd = "\r\n\r\n";
constexpr std::string_view printPath = "/ipp/print";
constexpr std::string_view jobsPrefix = "/ipp/print/jobs/";

// Changes ASCII letters only, independent of the locale, so UTF-8 bytes in header values pass
// through untouched.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Pieces between separators, empty pieces dropped.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  // The pieces are views into the caller's text, which must outlive them. With ' ' as separator,
  // "POST  /ipp/print HTTP/1.1" gives three pieces despite the double space.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto at = text.find(separator);
    auto piece = text.substr(0, at);
    if (!piece.empty()) out.push_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

std::size_t find(const Bytes& buffer, std::string_view needle, std::size_t from = 0) {
  // Clamping the start keeps the iterator inside the buffer when from lies beyond its end; the
  // search then simply finds nothing.
  auto it = std::search(buffer.begin() + std::ptrdiff_t(std::min(from, buffer.size())),
                        buffer.end(), needle.begin(), needle.end());
  return it == buffer.end() ? std::string_view::npos : std::size_t(it - buffer.begin());
}

// An optional sign, then at least one digit of the base; nothing else.
std::optional<std::int64_t> integer(std::string_view text, int base) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    value = value * std::uint64_t(base) + std::uint64_t(digit);
    if (value > std::uint64_t(INT64_MAX)) return std::nullopt;  // no 64-bit integer
  }
  // The magnitude is at most INT64_MAX here, so the negation cannot overflow.
  return negative ? -std::int64_t(value) : std::int64_t(value);
}

}  // namespace

HttpRequestReader::HttpRequestReader() = default;

HttpRequestReader::~HttpRequestReader() {
  abort();
}

HttpRequestReader::Wait HttpRequestReader::advance() {
  try {
    return step();
  } catch (...) {
    // Marks the reader failed before the exception leaves, so a later advance throws again instead
    // of resuming in the middle of a broken request.
    abort();
    throw;
  }
}

void HttpRequestReader::received(ByteView bytes) {
  if (bytes.empty()) {
    abort();
    throw IPPError::malformed();
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void HttpRequestReader::continueSent() {
  // Has an effect only while the interim reply is pending; acceptHeader has already set chunked_,
  // which picks the body state.
  if (state_ == State::sendingContinue)
    state_ = chunked_ ? State::readingChunkSize : State::readingFixedBody;
}

IncomingPrintRequest HttpRequestReader::request() {
  if (!request_) throw IPPError::malformed();
  return std::move(*request_);
}

void HttpRequestReader::abort() noexcept {
  // A completed read keeps its state, so a late abort does not turn it into a failure.
  if (state_ != State::readComplete) state_ = State::readFailed;
  if (spool_) spool_->abortIfNeeded();
}

HttpRequestReader::Wait HttpRequestReader::step() {
  // A break below leaves only the switch, so the loop goes straight on with the new state; a
  // return happens only when the driver has to act.
  for (;;) {
    switch (state_) {
      case State::readingHeader: {
        // Steps back three bytes because the terminator may straddle two receives: if 100 searched
        // bytes end in CR LF CR, the next search starts at 97 and still finds it.
        auto at = find(buffer_, headerEnd, searched_ < 3 ? 0 : searched_ - 3);
        if (at == std::string_view::npos) {
          // Fail once no terminator can start within the limit any more, so that a
          // header block of the largest size is read however the receives cut it.
          if (buffer_.size() >= headerLimit + headerEnd.size()) throw IPPError::malformed();
          searched_ = buffer_.size();
          return Wait::receive;
        }
        if (at > headerLimit) throw IPPError::malformed();
        acceptHeader(at);
        break;
      }
      case State::sendingContinue:
        return Wait::sendContinue;
      case State::readingFixedBody: {
        // Zero in length_ means the field has not been parsed yet. An accepted length is at least
        // 9, so this block runs once per request, and a missing Content-Length fails here.
        if (spool_->total() == 0 && !length_) {
          auto field = fields_.find("content-length");
          if (field == fields_.end()) throw IPPError::malformed();
          auto length = integer(field->second, 10);
          if (!length || *length < std::int64_t(minimumLength) ||
              *length > std::int64_t(IncomingPrintSpool::bodyLimit))
            throw IPPError::malformed();
          length_ = std::uint64_t(*length);
        }
        if (spool_->total() < length_) {
          if (buffer_.empty()) return Wait::receive;
          feedSpool(length_ - spool_->total());
          break;
        }
        if (!buffer_.empty()) throw IPPError::malformed();  // bytes beyond the announced length
        // Finishing comes before the state change: if it throws, abort still sees an unfinished
        // read and marks it failed.
        request_ = spool_->finish();
        state_ = State::readComplete;
        break;
      }
      case State::readingChunkSize: {
        auto at = find(buffer_, crlf);
        if (at == std::string_view::npos) {
          // Without a CR LF, 1023 buffered bytes still wait for more and 1024 fail, so a size line
          // that never ends cannot grow the buffer indefinitely.
          if (buffer_.size() > chunkLineBuffer) throw IPPError::malformed();
          return Wait::receive;
        }
        std::string_view line(reinterpret_cast<const char*>(buffer_.data()), at);
        if (line.empty() || line.size() > chunkLineLimit) throw IPPError::malformed();
        // The whole line must be the number, so a chunk extension such as "1A;x=1" is refused,
        // while "1A" gives 26.
        auto size = integer(line, 16);  // non-ASCII bytes are no hexadecimal digits either
        // Compared with the room left in the body limit rather than the limit itself, so many
        // small chunks together are bounded too.
        if (!size || *size < 0 ||
            std::uint64_t(*size) > IncomingPrintSpool::bodyLimit - spool_->total())
          throw IPPError::malformed();
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(at + crlf.size()));
        chunkDue_ = std::uint64_t(*size);
        lastChunk_ = chunkDue_ == 0;
        state_ = State::readingChunkData;
        break;
      }
      case State::readingChunkData:
        if (chunkDue_ > 0) {
          if (buffer_.empty()) return Wait::receive;
          auto before = spool_->total();
          feedSpool(chunkDue_);
          // Subtracts what the spool actually took: with 10 bytes due and 4 buffered, 6 stay due
          // and the next round asks for another receive.
          chunkDue_ -= spool_->total() - before;
          break;
        }
        state_ = State::readingChunkEnd;
        break;
      case State::readingChunkEnd:
        if (buffer_.size() < 2) return Wait::receive;
        // The last chunk, of size 0, also passes through here, so trailer fields after it are
        // refused as malformed.
        if (buffer_[0] != '\r' || buffer_[1] != '\n') throw IPPError::malformed();
        buffer_.erase(buffer_.begin(), buffer_.begin() + 2);
        if (!lastChunk_) {
          state_ = State::readingChunkSize;
          break;
        }
        request_ = spool_->finish();  // bytes after the final CR LF are ignored
        state_ = State::readComplete;
        break;
      case State::readComplete:
        return Wait::complete;
      case State::readFailed:
        throw IPPError::malformed();
    }
  }
}

// Hands the spool as many buffered bytes as are due, at most all of them.
void HttpRequestReader::feedSpool(std::uint64_t due) {
  auto count = std::size_t(std::min<std::uint64_t>(due, buffer_.size()));
  spool_->append(ByteView(buffer_.data(), count));
  buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(count));
}

void HttpRequestReader::acceptHeader(std::size_t end) {
  std::string_view text(reinterpret_cast<const char*>(buffer_.data()), end);
  if (!utf8::isValid(text)) throw IPPError::malformed();

  std::vector<std::string_view> lines;
  // The terminator is not part of text, so the final line has no CR LF and is taken up to the end.
  // Even an empty header block yields one line, which makes lines[0] valid below.
  for (std::size_t from = 0;;) {
    auto at = text.find(crlf, from);
    lines.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) break;
    from = at + crlf.size();
  }

  auto request = pieces(lines[0], ' ');
  if (request.size() != 3 || request[0] != "POST") throw IPPError::malformed();
  if (request[1] != printPath && !request[1].starts_with(jobsPrefix)) throw IPPError::malformed();
  if (request[2] != "HTTP/1.0" && request[2] != "HTTP/1.1") throw IPPError::malformed();

  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) throw IPPError::malformed();
    auto name = lowered(lines[i].substr(0, colon));
    // Names are lowered before insertion, so "Host" and "HOST" collide, and a repeated field fails
    // the request instead of one value silently winning.
    if (!fields_.emplace(name, std::string(trimmed(lines[i].substr(colon + 1)))).second)
      throw IPPError::malformed();
  }

  auto type = fields_.find("content-type");
  if (type == fields_.end()) throw IPPError::malformed();
  auto typeValue = lowered(type->second);
  // Parameters are ignored: "application/ipp; charset=utf-8" passes on its first piece. The pieces
  // point into typeValue, hence the named local.
  auto typePieces = pieces(typeValue, ';');
  if (typePieces.empty() || typePieces[0] != "application/ipp") throw IPPError::malformed();
  if (fields_.contains("origin")) throw IPPError::malformed();

  // Invalidates text and lines, so everything needed later must already be copied into fields_.
  // Body bytes received along with the header stay at the front of the buffer.
  buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(end + headerEnd.size()));

  auto coding = fields_.find("transfer-encoding");
  if (coding != fields_.end()) {
    if (lowered(coding->second) != "chunked") throw IPPError::malformed();
    // Two framings at once would leave the end of the body ambiguous, so the combination is
    // refused.
    if (fields_.contains("content-length")) throw IPPError::malformed();
    chunked_ = true;
  }

  // Created only after every header check has passed, so a refused header never creates a spool;
  // the body states rely on it being there.
  spool_ = std::make_unique<IncomingPrintSpool>();

  auto expect = fields_.find("expect");
  // Any other Expect value is treated as if the field were absent.
  if (expect != fields_.end() && lowered(expect->second) == "100-continue") {
    state_ = State::sendingContinue;
  } else {
    state_ = chunked_ ? State::readingChunkSize : State::readingFixedBody;
  }
}

}  // namespace kv
