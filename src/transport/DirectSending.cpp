// The peer's side of a direct transfer: the manifest, each block as a "chunk"
// request followed by its data frames, then the commit; every request waits for
// its reply while the polling task delivers received frames.
#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>

#include "base/Base64.h"
#include "base/Uuid.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"
#include "transport/DirectTransport.h"
#include "transport/TransportText.h"

namespace kv {

using namespace asio::experimental::awaitable_operators;
using SteadyClock = std::chrono::steady_clock;

// Offers the frame until the channel takes it: send returns 0 when it was accepted, a negative
// value when the channel is broken and a positive one when it is busy. The bytes stay in data
// across tries, so a busy channel loses nothing.
asio::awaitable<void> DirectTransport::sendBytes(Bytes data, SessionPointer session) {
  auto deadline = SteadyClock::now() + options_.handOverWait;
  for (;;) {
    if (SteadyClock::now() >= deadline) throw TransferError(TransportText::directNotAnswering);
    // Checked on each try, because tick or reconcile may replace or drop the session while this
    // coroutine sleeps.
    if (!isCurrent(session) || !session->open())
      throw TransferError(TransportText::directInterrupted);
    std::int32_t result = session->peer->send(data);
    if (result == 0) {
      observe(*session, true, data);
      co_return;
    }
    if (result < 0) throw TransferError(TransportText::directInterrupted);
    co_await sleepFor(options_.retryInterval);  // busy: more than 1 MiB waits
  }
}

// Looks the reply up by its request id, since the polling task stores it in the session's table.
// However the wait ends, the id leaves pending; a reply of another type than "ack" is thrown as an
// error carrying its message.
asio::awaitable<DirectControl> DirectTransport::awaitReply(std::string request,
                                                           SessionPointer session) {
  auto deadline = SteadyClock::now() + options_.replyWait;
  try {
    while (SteadyClock::now() < deadline) {
      auto found = session->replies.find(request);
      if (found != session->replies.end()) {
        DirectControl reply = std::move(found->second);
        session->replies.erase(found);
        session->pending.erase(request);
        if (reply.type == "ack") co_return reply;
        throw TransferError(reply.message ? *reply.message : TransportText::directRefused);
      }
      // The table was searched just before, so a reply stored ahead of the channel closing still
      // counts.
      if (!session->open() || !isCurrent(session)) break;
      // The retry interval at the longest: a stored reply ends the wait.
      co_await session->replyArrived->wait(options_.retryInterval);
    }
  } catch (...) {
    session->pending.erase(request);
    throw;
  }
  session->pending.erase(request);
  throw TransferError(TransportText::directAckMissing);
}

asio::awaitable<std::string> DirectTransport::sendRequest(DirectControl control,
                                                          SessionPointer session) {
  control.request = Uuid::random().upper();
  // Registered before the frame is sent: sendBytes can suspend, and the polling task may then meet
  // a reply to this id.
  session->pending.insert(control.request);
  std::string sealed = TransferCrypto::seal(control, session->connection,
                                            session->controlContext(StationRole::peer));
  // The sealed text is base64, while the control frame carries the raw envelope bytes.
  auto envelope = base64Decode(sealed);
  if (!envelope) throw TransferError(TransportText::invalidMessage);
  co_await sendBytes(controlFrame(*envelope), session);
  co_return control.request;
}

asio::awaitable<bool> DirectTransport::send(FileManifest manifest, std::string ciphertext,
                                            PrinterConnection connection, FilePayloadStore store) {
  return executor_.run([self = shared_from_this(), manifest, ciphertext, connection,
                        store]() -> asio::awaitable<bool> {
    if (self->forceProxy_) co_return false;
    auto deadline = SteadyClock::now() + self->options_.openWait;
    // Looked up afresh on each poll, as tick may put a new session in place during the wait.
    auto openSession = [&] {
      auto session = self->current(connection.id);
      return session && session->open() ? session : nullptr;
    };
    while (SteadyClock::now() < deadline && !openSession()) {
      try {
        co_await sleepFor(self->options_.openPollInterval);
      } catch (...) {
        // An interrupted wait only ends this step early.
      }
    }
    auto session = openSession();
    if (!session) co_return false;
    co_return co_await self->transfer(manifest, ciphertext, store, session);
  });
}

// Runs the job strictly in order: manifest, blocks, commit, with an acknowledgement awaited after
// each request. Any exception ends in the catch below and becomes false.
asio::awaitable<bool> DirectTransport::transfer(FileManifest manifest, std::string ciphertext,
                                                FilePayloadStore store, SessionPointer session) {
  const std::string job = manifest.id;
  bool delivered = false;
  try {
    // The request id stays empty here; sendRequest assigns it.
    DirectControl announce{"manifest", "", job, ciphertext, std::nullopt, std::nullopt};
    std::string request = co_await sendRequest(announce, session);
    DirectControl answer = co_await awaitReply(request, session);
    if (answer.message == "received") co_return true;  // the host has it all already

    // Each block is read while the host stores the one before it.
    Bytes block;
    // A manifest without chunks reads nothing, skips the loop and goes straight to the commit.
    if (manifest.chunks > 0) {
      auto first = [store, job] { return store.readBlock(job, 0); };
      block = co_await offload(std::move(first));
    }
    // With three chunks, block 0 is read before the loop, block 1 while the reply to chunk 0 is
    // awaited and block 2 during the reply to chunk 1. The last pass has no further block to read,
    // so it waits for its reply alone.
    for (std::int64_t index = 0; index < manifest.chunks; ++index) {
      if (cancelled_.contains(job)) throw TransferError(TransportText::directInterrupted);
      DirectControl chunk{"chunk", "", job, std::nullopt, index, std::nullopt};
      request = co_await sendRequest(chunk, session);
      std::vector<Bytes> frames = blockFrames(job, static_cast<std::uint32_t>(index), block);
      // The request announcing the index has gone out first, and the frames follow one at a time,
      // which keeps their order on the channel.
      for (Bytes& frame : frames) co_await sendBytes(std::move(frame), session);
      if (index + 1 == manifest.chunks) {
        co_await awaitReply(request, session);
        break;
      }
      auto read = [store, job, next = index + 1] { return store.readBlock(job, next); };
      auto reading = offload(std::move(read));
      auto replying = awaitReply(request, session);
      // Both run together, and the next block is sent after both have finished. If one fails, the
      // other is cancelled and the transfer ends. The tuple holds the reply first and the block
      // second.
      auto both = co_await (std::move(replying) && std::move(reading));
      block = std::move(std::get<1>(both));
    }

    DirectControl commit{"commit", "", job, std::nullopt, std::nullopt, std::nullopt};
    request = co_await sendRequest(commit, session);
    co_await awaitReply(request, session);
    delivered = true;
  } catch (...) {
    // Nothing is retried directly: the caller sends the whole job by relay.
  }
  // Forgets requests and replies of the abandoned job, so they do not pile up in a session that
  // may carry later jobs.
  if (!delivered) session->clearSending();
  co_return delivered;
}

}  // namespace kv
