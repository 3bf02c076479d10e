// One data channel on an SCTP stream, opened with the data-channel establishment
// protocol of RFC 8832 (DATA_CHANNEL_OPEN answered by DATA_CHANNEL_ACK);
// reliable and ordered. Callbacks run on the SCTP transport's worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.h"
#include "rtc/Callback.h"
#include "rtc/SctpTransport.h"

namespace kv::rtc {

class DataChannel {
 public:
  struct Message {
    bool binary = true;
    Bytes data;
  };

  explicit DataChannel(std::string label) : label_(std::move(label)) {}
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  const std::string& label() const { return label_; }
  bool isOpen() const;
  bool isClosed() const;
  std::optional<std::uint16_t> stream() const;
  // Messages up to the negotiated maximum size; false when the channel is not
  // open or the message is too long.
  bool send(ByteView data);
  bool sendText(std::string_view text);
  std::size_t bufferedAmount() const;
  // Resets the stream; the peer sees the channel closed.
  void close();

  Callback<> onOpen;
  Callback<> onClosed;
  Callback<const Message&> onMessage;

  // Used by the peer connection.
  // Opener side: the stream is known once SCTP is up; sends DATA_CHANNEL_OPEN.
  void openOutgoing(std::uint16_t stream, std::weak_ptr<SctpTransport> sctp);
  // Accepting side: answers the remote DATA_CHANNEL_OPEN with an ACK.
  void acceptIncoming(std::uint16_t stream, std::weak_ptr<SctpTransport> sctp);
  void incoming(SctpTransport::Message message);
  void remoteClosed();
  void transportClosed();

  // DATA_CHANNEL_OPEN: the label, or nothing when the message is malformed.
  static std::optional<std::string> parseOpen(ByteView message);

 private:
  enum class State { idle, connecting, open, closed };
  bool sendRaw(std::uint32_t ppid, ByteView data);
  void markOpen();
  void markClosed();

  const std::string label_;
  mutable std::mutex mutex_;
  State state_ = State::idle;
  std::optional<std::uint16_t> stream_;
  std::weak_ptr<SctpTransport> sctp_;
};

}  // namespace kv::rtc
