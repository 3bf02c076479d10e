/*
 * Takes a channel from idle through connecting and open to closed, over an SCTP transport it holds
 * only weakly. openOutgoing() or acceptIncoming() binds the stream; the opener's side becomes open
 * on the first ACK or data message, the accepting side once its ACK is sent. The mutex guards the
 * state, stream and transport pointer, and is released before the transport or a callback is
 * called, so a callback may use the channel without deadlock.
 */
#include "rtc/DataChannel.h"

namespace kv::rtc {

namespace {

constexpr std::uint8_t messageAck = 0x02;
constexpr std::uint8_t messageOpen = 0x03;
constexpr std::uint8_t channelReliable = 0x00;

}  // namespace

bool DataChannel::isOpen() const {
  std::lock_guard lock(mutex_);
  return state_ == State::open;
}

bool DataChannel::isClosed() const {
  std::lock_guard lock(mutex_);
  return state_ == State::closed;
}

std::optional<std::uint16_t> DataChannel::stream() const {
  std::lock_guard lock(mutex_);
  return stream_;
}

bool DataChannel::sendRaw(std::uint32_t ppid, ByteView data) {
  std::shared_ptr<SctpTransport> sctp;
  std::uint16_t stream;
  {
    std::lock_guard lock(mutex_);
    // Control messages may leave before the channel is open, since OPEN and ACK are what open it;
    // user data is refused until then.
    if (!stream_ || (state_ != State::open && ppid != SctpTransport::control)) return false;
    sctp = sctp_.lock();
    stream = *stream_;
  }
  // The strong reference taken under the lock keeps the transport alive through this unlocked
  // call.
  return sctp && sctp->send(stream, ppid, data);
}

bool DataChannel::send(ByteView data) {
  // An empty message travels as one zero byte with its own identifier.
  static const std::uint8_t zero = 0;
  if (data.empty()) return sendRaw(SctpTransport::binaryEmpty, ByteView(&zero, 1));
  return sendRaw(SctpTransport::binary, data);
}

bool DataChannel::sendText(std::string_view text) {
  static const std::uint8_t zero = 0;
  if (text.empty()) return sendRaw(SctpTransport::textEmpty, ByteView(&zero, 1));
  return sendRaw(SctpTransport::text, asBytes(text));
}

std::size_t DataChannel::bufferedAmount() const {
  std::shared_ptr<SctpTransport> sctp;
  std::uint16_t stream;
  {
    std::lock_guard lock(mutex_);
    if (!stream_) return 0;
    sctp = sctp_.lock();
    stream = *stream_;
  }
  return sctp ? sctp->bufferedAmount(stream) : 0;
}

void DataChannel::openOutgoing(std::uint16_t stream, std::weak_ptr<SctpTransport> sctp) {
  {
    std::lock_guard lock(mutex_);
    // A channel closed before SCTP came up stays closed here and sends nothing.
    if (state_ != State::idle) return;
    // Set before the OPEN is sent, so that even a very quick ACK finds the state markOpen()
    // requires.
    state_ = State::connecting;
    stream_ = stream;
    sctp_ = std::move(sctp);
  }
  // type, channel type, priority(2), reliability parameter(4), label and protocol lengths(2+2)
  Bytes open{messageOpen, channelReliable, 0, 0, 0, 0, 0, 0};
  // Big-endian: a label of 300 bytes gives 0x01, 0x2C. The protocol length that follows is zero.
  open.push_back(static_cast<std::uint8_t>(label_.size() >> 8));
  open.push_back(static_cast<std::uint8_t>(label_.size() & 0xff));
  open.push_back(0);
  open.push_back(0);
  open.insert(open.end(), label_.begin(), label_.end());
  if (!sendRaw(SctpTransport::control, open)) markClosed();
}

void DataChannel::acceptIncoming(std::uint16_t stream, std::weak_ptr<SctpTransport> sctp) {
  {
    std::lock_guard lock(mutex_);
    stream_ = stream;
    sctp_ = std::move(sctp);
    // Must precede markOpen(), which acts only on a connecting channel.
    state_ = State::connecting;
  }
  const std::uint8_t ack = messageAck;
  if (sendRaw(SctpTransport::control, ByteView(&ack, 1)))
    markOpen();
  else
    markClosed();
}

std::optional<std::string> DataChannel::parseOpen(ByteView message) {
  if (message.size() < 12 || message[0] != messageOpen) return std::nullopt;
  std::size_t labelLength = (std::size_t(message[8]) << 8) | message[9];
  std::size_t protocolLength = (std::size_t(message[10]) << 8) | message[11];
  // Both lengths come from the peer, so they are checked against the real size before the label is
  // read. A 4-byte label without a protocol needs at least 16 bytes.
  if (12 + labelLength + protocolLength > message.size()) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(message.data()) + 12, labelLength);
}

void DataChannel::incoming(SctpTransport::Message message) {
  switch (message.ppid) {
    case SctpTransport::control:
      if (!message.data.empty() && message.data[0] == messageAck) markOpen();
      return;
    case SctpTransport::binary:
    case SctpTransport::text:
      break;
    case SctpTransport::binaryEmpty:
    case SctpTransport::textEmpty: {
      // Any data also completes the opening (RFC 8832, section 6).
      markOpen();
      Message empty{message.ppid == SctpTransport::binaryEmpty, {}};
      onMessage(empty);
      return;
    }
    default:
      return;  // identifiers we do not speak
  }
  // Comes before delivery so that onOpen runs ahead of the first onMessage; on an open channel it
  // does nothing.
  markOpen();
  Message received{message.ppid == SctpTransport::binary, std::move(message.data)};
  onMessage(received);
}

void DataChannel::markOpen() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::connecting) return;
    state_ = State::open;
  }
  onOpen();
}

void DataChannel::markClosed() {
  {
    std::lock_guard lock(mutex_);
    // Keeps onClosed from firing again when, say, transportClosed() follows close().
    if (state_ == State::closed) return;
    state_ = State::closed;
  }
  onClosed();
}

void DataChannel::close() {
  std::shared_ptr<SctpTransport> sctp;
  std::optional<std::uint16_t> stream;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::closed) return;
    sctp = sctp_.lock();
    stream = stream_;
  }
  // Without a stream or a living transport there is nothing to reset, and the channel is just
  // marked closed.
  if (sctp && stream) sctp->resetStream(*stream);
  markClosed();
}

// Goes through close() rather than markClosed() so that our own stream is reset as well.
void DataChannel::remoteClosed() { close(); }

void DataChannel::transportClosed() { markClosed(); }

}  // namespace kv::rtc
