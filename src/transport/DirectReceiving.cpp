// The handling of one received frame: replies on the peer; on the host the
// requests of a transfer, handed to the engine's receiving services, and the
// data frames reassembled into one block at a time.
#include <algorithm>

#include "base/Base64.h"
#include "base/Uuid.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"
#include "transport/DirectTransport.h"
#include "transport/TransportText.h"

namespace kv {
namespace {

// An exception_ptr can only be inspected by throwing it again; anything not derived from
// std::exception gets a fixed text.
std::string failureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return TransportText::directRefused;
  }
}

}  // namespace

// Takes the frame by value, so the bytes live in this coroutine while the handlers, which only get
// views of them, are suspended. Empty frames and unknown kinds are dropped without a reply.
asio::awaitable<void> DirectTransport::receive(Bytes data, SessionPointer session) {
  if (data.empty()) co_return;
  if (data[0] == DirectFraming::controlKind) {
    co_await receiveControl(ByteView(data).subspan(1), session);
  } else if (data[0] == DirectFraming::dataKind) {
    co_await receiveData(data, session);
  }
}

asio::awaitable<void> DirectTransport::receiveControl(ByteView envelope, SessionPointer session) {
  const PrinterConnection& connection = session->connection;
  // The envelope was sealed by the other side, so it is opened with the context of the other
  // side's role; reply() seals with the host's.
  auto control = TransferCrypto::open<DirectControl>(
      base64Encode(envelope), connection,
      session->controlContext(DirectSession::otherRole(connection.role)));

  if (control.type == "ack" || control.type == "error") {
    // Only a reply to a request still pending is stored; a late or unknown one is dropped, so
    // replies does not collect entries nobody waits for.
    if (session->pending.contains(control.request)) {
      session->replies[control.request] = control;
      session->replyArrived->notify();
    }
    co_return;
  }
  if (connection.role != StationRole::host) co_return;
  auto found = engines_.find(connection.id);
  // The map does not keep engines alive. The locked pointer does so for this call, across every
  // suspension below.
  auto engine = found == engines_.end() ? nullptr : found->second.lock();
  if (!engine || !isUuid(control.job)) co_return;

  if (control.type == "manifest") {
    if (!control.ciphertext) {
      co_await reply(control, "error", TransportText::invalidAnnouncement, session, false);
      co_return;
    }
    // co_await is not allowed inside a catch handler, so the exception is kept and the error reply
    // is sent after it. The commit branch and reply() do the same.
    std::exception_ptr failure;
    std::optional<FileManifest> manifest;
    try {
      manifest = co_await engine->receiveManifest(*control.ciphertext, control.job, connection);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      co_await reply(control, "error", failureText(failure), session, false);
      co_return;
    }
    // Comes after the engine has accepted the manifest, so a refused one leaves the current
    // transfer alone, and before the new one is stored, so that it is not cleared with the rest.
    session->clearReceiving();
    session->manifests[control.job] = *manifest;
    bool received = co_await engine->hasReceived(control.job, connection.id);
    // The text "received" tells the sender that the engine already has this job; otherwise the
    // acknowledgement carries no message.
    co_await reply(control, "ack", received ? std::optional<std::string>("received") : std::nullopt,
                   session, true);
  } else if (control.type == "chunk") {
    // A block is accepted only for an announced job, with an index within its manifest, and while
    // no other block is open, so the partial map holds at most one entry.
    auto manifest = session->manifests.find(control.job);
    if (manifest == session->manifests.end() || !control.index || *control.index < 0 ||
        *control.index >= manifest->second.chunks || !session->partial.empty()) {
      co_await reply(control, "error", TransferText::invalidBlock, session, false);
      co_return;
    }
    // The last block may be shorter: for a file of two and a half blocks, index 2 leaves half a
    // block, so its total is that half plus the overhead, while index 0 and 1 expect a full block
    // plus the overhead.
    std::int64_t rest = manifest->second.size - *control.index * payload::blockSize;
    PartialDirectChunk chunk;
    chunk.request = control.request;
    chunk.total = std::min(rest, payload::blockSize) + payload::blockOverhead;
    // Nothing is answered yet; receiveData acknowledges the request once all bytes have arrived
    // and the engine has taken them.
    session->partial[Session::partialKey(control.job, *control.index)] = std::move(chunk);
  } else if (control.type == "commit") {
    std::exception_ptr failure;
    try {
      co_await engine->finishReceiving(control.job, connection.id, "direct");
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      co_await reply(control, "error", failureText(failure), session, false);
      co_return;
    }
    // Forgotten only after the commit succeeded; after a failed one the manifest stays, and chunk
    // requests for the job are still accepted.
    session->manifests.erase(control.job);
    co_await reply(control, "ack", std::nullopt, session, true);
  }
}

asio::awaitable<void> DirectTransport::receiveData(ByteView frame, SessionPointer session) {
  const PrinterConnection& connection = session->connection;
  if (frame.size() < DirectFraming::dataHeaderSize || connection.role != StationRole::host)
    co_return;
  auto found = engines_.find(connection.id);
  auto engine = found == engines_.end() ? nullptr : found->second.lock();
  if (!engine) co_return;
  auto fragment = readDataFrame(frame);
  if (!fragment) co_return;

  std::string key = Session::partialKey(fragment->job, fragment->index);
  auto entry = session->partial.find(key);
  // Fragments must follow each other without gap, overlap or repeat. Once 49152 bytes of a block
  // are in, only offset 49152 is accepted; a second fragment with offset 0 throws, as does one
  // without a preceding chunk request.
  if (entry == session->partial.end() || fragment->total != entry->second.total ||
      fragment->offset != entry->second.bytes.size() ||
      fragment->offset + fragment->bytes.size() > static_cast<std::size_t>(entry->second.total))
    throw TransferError(TransportText::invalidFragments);
  Bytes& bytes = entry->second.bytes;
  if (bytes.empty()) bytes.reserve(static_cast<std::size_t>(entry->second.total));
  bytes.insert(bytes.end(), fragment->bytes.begin(), fragment->bytes.end());
  if (bytes.size() != static_cast<std::size_t>(entry->second.total)) co_return;

  // Data frames carry no request id, so the one stored by the chunk request is used, and the
  // acknowledgement reaches the sender waiting for it.
  DirectControl request{"chunk",      entry->second.request, fragment->job,
                        std::nullopt, fragment->index,       std::nullopt};
  Bytes block = std::move(bytes);
  co_await engine->receiveChunk(std::move(block), fragment->index, fragment->job, connection.id);
  // Erased only after the engine has taken the block, so a chunk request arriving meanwhile is
  // refused. The key is used instead of the iterator, which may no longer be valid after the
  // suspension.
  session->partial.erase(key);
  co_await reply(request, "ack", std::nullopt, session, false);
}

asio::awaitable<void> DirectTransport::reply(DirectControl request, std::string type,
                                             std::optional<std::string> message,
                                             SessionPointer session, bool fallBack) {
  // Only the request id and job are echoed; index and ciphertext stay empty in every reply.
  DirectControl answer{type, request.request, request.job, std::nullopt, std::nullopt, message};
  std::exception_ptr failure;
  try {
    std::string sealed = TransferCrypto::seal(answer, session->connection,
                                              session->controlContext(StationRole::host));
    // Sealing yields base64 text, but a control frame carries the raw bytes, so it is decoded
    // again.
    auto envelope = base64Decode(sealed);
    if (!envelope) throw TransferError(TransportText::invalidMessage);
    co_await sendBytes(controlFrame(*envelope), session);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Also ends the recursion below: the fallback is itself an "error" reply, so it is tried once
  // and its failure is dropped.
  if (type == "error") co_return;  // its outcome does not matter
  // Without the fallback, as for a block's acknowledgement, the failure goes to whoever awaits the
  // handling of the frame.
  if (!fallBack) std::rethrow_exception(failure);
  co_await reply(request, "error", failureText(failure), session, false);
}

}  // namespace kv
