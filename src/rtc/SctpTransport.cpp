#include "rtc/SctpTransport.h"

#include <arpa/inet.h>
#include <usrsctp.h>

#include <cerrno>
#include <cstring>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "rtc/Crc32c.h"

namespace kv::rtc {

namespace {

// usrsctp keeps calling output() for an address for a while after it has been
// deregistered; live transports are looked up here first.
std::shared_mutex registryMutex;
std::unordered_set<void*> registry;

constexpr std::uint32_t pathMtu = 1200;
// Set once before the first socket exists.
bool ownChecksums = false;

// The transport whose usrsctp call this thread is in, if its packets are to be
// sent when the call returns rather than at once.
thread_local SctpTransport* deferring = nullptr;

// The association's queued bytes: a getsockopt usrsctp has but does not
// declare in usrsctp.h.
constexpr int getSendBufferUse = 0x00001101;
struct SendBufferUse {
  sctp_assoc_t assocId;
  std::uint32_t totalSendBuffer;
  std::uint32_t totalReceiveBuffer;
};

// The transport whose input this thread is processing: wake-ups wait until
// the batch is in.
thread_local SctpTransport* inputting = nullptr;

class DeferPackets {
 public:
  explicit DeferPackets(SctpTransport* sctp) : previous_(deferring) { deferring = sctp; }
  ~DeferPackets() { deferring = previous_; }
  DeferPackets(const DeferPackets&) = delete;
  DeferPackets& operator=(const DeferPackets&) = delete;

 private:
  SctpTransport* previous_;
};
constexpr int bufferSize = 4 * 1024 * 1024;
// A SACK for every fourth packet (delayed by at most 20 ms): in alternating
// runs against every second packet, fewer acknowledgements to encrypt, send and
// process gave about 10% more throughput; eight stalls the sender.
constexpr std::uint32_t sackEvery = 4;

template <class T>
bool setOption(struct socket* socket, int level, int name, const T& value) {
  return usrsctp_setsockopt(socket, level, name, &value, sizeof value) == 0;
}

}  // namespace

void SctpTransport::initialise() {
  static std::once_flag once;
  std::call_once(once, [] {
    // No UDP encapsulation: packets go through output() to DTLS.
    usrsctp_init(0, &SctpTransport::output, nullptr);
    // Checksums are ours: the processor's instruction instead of usrsctp's
    // tables, in output() and incoming(). Same bytes on the wire.
    if (Crc32c::available()) {
      usrsctp_enable_crc32c_offload();
      ownChecksums = true;
    }
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_init_rtx_max_default(5);
    // Losses on a busy host must not end the association: ten retransmissions
    // of up to 3 s each before it counts as lost.
    usrsctp_sysctl_set_sctp_path_rtx_max_default(10);
    usrsctp_sysctl_set_sctp_assoc_rtx_max_default(10);
    usrsctp_sysctl_set_sctp_rto_min_default(200);
    usrsctp_sysctl_set_sctp_rto_initial_default(1000);
    usrsctp_sysctl_set_sctp_rto_max_default(3000);
    usrsctp_sysctl_set_sctp_init_rto_max_default(3000);
    usrsctp_sysctl_set_sctp_heartbeat_interval_default(5000);
    usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
    usrsctp_sysctl_set_sctp_sack_freq_default(sackEvery);
    usrsctp_sysctl_set_sctp_sendspace(bufferSize);
    usrsctp_sysctl_set_sctp_recvspace(bufferSize);
    usrsctp_sysctl_set_sctp_max_chunks_on_queue(64 * 1024);
  });
}

SctpTransport::SctpTransport(std::uint16_t localPort, std::uint16_t remotePort,
                             std::size_t maxMessageSize, Callbacks callbacks)
    : localPort_(localPort),
      remotePort_(remotePort),
      maxMessageSize_(maxMessageSize),
      callbacks_(std::move(callbacks)) {
  initialise();
  {
    std::unique_lock lock(registryMutex);
    registry.insert(this);
  }
  usrsctp_register_address(this);
  socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  auto fail = [this](const char* what) {
    if (socket_) usrsctp_close(socket_);
    {
      std::unique_lock lock(registryMutex);
      registry.erase(this);
    }
    usrsctp_deregister_address(this);
    throw std::runtime_error(what);
  };
  if (!socket_) fail("cannot create SCTP socket");
  usrsctp_set_non_blocking(socket_, 1);
  // Closing aborts: the peer learns at once that the channel is gone.
  struct linger linger {
    1, 0
  };
  struct sctp_assoc_value reset {};
  reset.assoc_id = SCTP_ALL_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  struct sctp_initmsg init {};
  init.sinit_num_ostreams = 1024;
  init.sinit_max_instreams = 1024;
  struct sctp_paddrparams path {};
  path.spp_flags = SPP_PMTUD_DISABLE;
  path.spp_pathmtu = pathMtu;
  const std::uint16_t events[] = {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT};
  bool ok = setOption(socket_, SOL_SOCKET, SO_LINGER, linger) &&
            setOption(socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset) &&
            setOption(socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, 1) &&
            setOption(socket_, IPPROTO_SCTP, SCTP_NODELAY, 1) &&
            setOption(socket_, IPPROTO_SCTP, SCTP_INITMSG, init) &&
            setOption(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path) &&
            setOption(socket_, SOL_SOCKET, SO_SNDBUF, bufferSize) &&
            setOption(socket_, SOL_SOCKET, SO_RCVBUF, bufferSize);
  for (auto type : events) {
    struct sctp_event event {};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_on = 1;
    event.se_type = type;
    ok = ok && setOption(socket_, IPPROTO_SCTP, SCTP_EVENT, event);
  }
  struct sockaddr_conn local {};
  local.sconn_family = AF_CONN;
  local.sconn_port = htons(localPort_);
  local.sconn_addr = this;
  ok = ok && usrsctp_bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  if (!ok) fail("cannot configure SCTP socket");
  usrsctp_set_upcall(socket_, upcall, this);
  worker_ = std::thread([this] { run(); });
}

SctpTransport::~SctpTransport() {
  close();
}

int SctpTransport::output(void* address, void* buffer, std::size_t length, std::uint8_t,
                          std::uint8_t) {
  std::shared_lock lock(registryMutex);
  if (!registry.count(address)) return -1;
  auto* sctp = static_cast<SctpTransport*>(address);
  if (!sctp->callbacks_.send) return -1;
  if (ownChecksums) Crc32c::seal(static_cast<std::uint8_t*>(buffer), length);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  {
    std::lock_guard lock(sctp->packetsMutex_);
    if (sctp->packetCount_ == sctp->packets_.size()) sctp->packets_.emplace_back();
    sctp->packets_[sctp->packetCount_++].assign(bytes, bytes + length);
  }
  // Timers, socket options and closing send at once, as before.
  if (deferring != sctp) sctp->drainPackets();
  return 0;
}

void SctpTransport::drainPackets() {
  for (;;) {
    // Whoever holds the lock sends everything queued, including what other
    // threads add meanwhile; it looks once more after letting go.
    if (!drainMutex_.try_lock()) return;
    for (;;) {
      std::size_t count;
      {
        std::lock_guard lock(packetsMutex_);
        if (packetCount_ == 0) break;
        std::swap(sending_, packets_);
        count = std::exchange(packetCount_, 0);
      }
      sendingViews_.clear();
      for (std::size_t i = 0; i < count; ++i) sendingViews_.emplace_back(sending_[i]);
      // A packet the layer below cannot take is lost; SCTP sends it again.
      callbacks_.send(sendingViews_);
    }
    drainMutex_.unlock();
    std::lock_guard lock(packetsMutex_);
    if (packetCount_ == 0) return;
  }
}

void SctpTransport::upcall(struct socket* socket, void* self, int) {
  std::shared_lock lock(registryMutex);
  if (!registry.count(self)) return;
  auto* sctp = static_cast<SctpTransport*>(self);
  // Acknowledgements make room; whether a waiting message now fits is asked
  // once per input batch (incoming), not here for every acknowledgement.
  bool readable = usrsctp_get_events(socket) & SCTP_EVENT_READ;
  if (!readable && (inputting == sctp || sctp->waiting_.load() == 0)) return;
  // One wake-up per batch: the worker reads until the socket is empty.
  if (sctp->pending_.exchange(true)) return;
  // Inside input processing the wake-up waits until usrsctp has let go of its
  // locks: the worker's first call would only wait for them.
  if (inputting == sctp) {
    sctp->wakeDeferred_ = true;
    return;
  }
  sctp->wakeWorker();
}

void SctpTransport::wakeWorker() {
  { std::lock_guard wake(wakeMutex_); }
  wake_.notify_one();
}

void SctpTransport::connect() {
  {
    std::lock_guard lock(stateMutex_);
    if (state_ != State::idle) return;
  }
  setState(State::connecting);
  struct sockaddr_conn remote {};
  remote.sconn_family = AF_CONN;
  remote.sconn_port = htons(remotePort_);
  remote.sconn_addr = this;
  // Both sides connect; SCTP resolves the simultaneous open.
  if (usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 &&
      errno != EINPROGRESS)
    setState(State::failed);
}

void SctpTransport::incoming(std::span<const ByteView> packets) {
  {
    std::lock_guard lock(stateMutex_);
    // Packets before connect() are taken too: the peer may be quicker.
    if (state_ == State::disconnected || state_ == State::failed) return;
  }
  // usrsctp frees a socket from input processing as well as from close; the two
  // must never run at once, and no input may follow the close.
  bool wake = false;
  {
    std::lock_guard lock(inputMutex_);
    if (socketClosed_) return;
    DeferPackets defer(this);
    inputting = this;
    for (ByteView packet : packets) {
      if (ownChecksums && !Crc32c::verify(packet)) continue;
      usrsctp_conninput(this, packet.data(), packet.size(), 0);
    }
    inputting = nullptr;
    wake = std::exchange(wakeDeferred_, false);
    if (!wake && roomForWaiting() && !pending_.exchange(true)) wake = true;
  }
  if (wake) wakeWorker();
  drainPackets();
}

bool SctpTransport::roomForWaiting() {
  std::size_t head = headSize_.load();
  if (waiting_.load() == 0 || head == 0) return false;
  SendBufferUse use{};
  socklen_t length = sizeof use;
  // The association's queued bytes against the send buffer: the head message
  // is taken only whole. Unknown: wake, as before.
  if (usrsctp_getsockopt(socket_, IPPROTO_SCTP, getSendBufferUse, &use, &length) != 0) return true;
  return use.totalSendBuffer + head <= static_cast<std::size_t>(bufferSize);
}

void SctpTransport::run() {
  for (;;) {
    {
      std::unique_lock lock(wakeMutex_);
      wake_.wait(lock, [this] { return pending_.load() || stopping_; });
      if (stopping_) return;
      pending_ = false;
    }
    receiveAll();
    {
      std::lock_guard lock(sendMutex_);
      flushLocked();
    }
    drainPackets();
  }
}

void SctpTransport::receiveAll() {
  std::uint8_t buffer[65536 + 1024];
  for (;;) {
    struct sctp_rcvinfo info {};
    socklen_t infoLength = sizeof info;
    unsigned int infoType = 0;
    int flags = 0;
    struct sockaddr_conn from {};
    socklen_t fromLength = sizeof from;
    ssize_t length =
        usrsctp_recvv(socket_, buffer, sizeof buffer, reinterpret_cast<sockaddr*>(&from),
                      &fromLength, &info, &infoLength, &infoType, &flags);
    if (length < 0) {
      if (errno != EWOULDBLOCK && errno != EAGAIN) setState(State::disconnected);
      return;
    }
    if (length == 0 && !(flags & MSG_NOTIFICATION)) {
      // The association has ended.
      setState(State::disconnected);
      return;
    }
    if (!discarding_) partial_.insert(partial_.end(), buffer, buffer + length);
    if (partial_.size() > maxMessageSize_ + 1024) {
      // Longer than we accept: drop it whole.
      partial_.clear();
      discarding_ = true;
    }
    if (!(flags & MSG_EOR)) continue;
    Bytes data = std::move(partial_);
    partial_.clear();
    bool discarded = discarding_;
    discarding_ = false;
    if (flags & MSG_NOTIFICATION) {
      handleNotification(data);
    } else if (!discarded && infoType == SCTP_RECVV_RCVINFO && callbacks_.receive) {
      callbacks_.receive(Message{info.rcv_sid, ntohl(info.rcv_ppid), std::move(data)});
    }
  }
}

void SctpTransport::handleNotification(const Bytes& data) {
  if (data.size() < 8) return;
  union sctp_notification notification;
  std::memset(&notification, 0, sizeof notification);
  std::memcpy(&notification, data.data(), std::min(data.size(), sizeof notification));
  switch (notification.sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE:
      switch (notification.sn_assoc_change.sac_state) {
        case SCTP_COMM_UP:
          setState(State::connected);
          break;
        case SCTP_COMM_LOST:
        case SCTP_SHUTDOWN_COMP:
          setState(State::disconnected);
          break;
        case SCTP_CANT_STR_ASSOC:
          setState(State::failed);
          break;
        default:
          break;
      }
      break;
    case SCTP_STREAM_RESET_EVENT: {
      const auto& event = notification.sn_strreset_event;
      if (!(event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) break;
      std::size_t count = (std::min<std::size_t>(event.strreset_length, data.size()) -
                           offsetof(sctp_stream_reset_event, strreset_stream_list)) /
                          sizeof(std::uint16_t);
      for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t stream;
        std::memcpy(&stream,
                    data.data() + offsetof(sctp_stream_reset_event, strreset_stream_list) +
                        i * sizeof stream,
                    sizeof stream);
        if (callbacks_.streamReset) callbacks_.streamReset(stream);
      }
      break;
    }
    default:
      break;
  }
}

bool SctpTransport::send(std::uint16_t stream, std::uint32_t ppid, ByteView data) {
  if (data.size() > maxMessageSize_) return false;
  {
    std::lock_guard lock(stateMutex_);
    if (state_ != State::connected) return false;
  }
  std::unique_lock lock(sendMutex_);
  if (socketClosed_) return false;
  queue_.push_back(Message{stream, ppid, Bytes(data.begin(), data.end())});
  waiting_ = queue_.size();
  headSize_ = queue_.front().data.size();
  buffered_[stream] += data.size();
  flushLocked();
  lock.unlock();
  drainPackets();
  return true;
}

void SctpTransport::flushLocked() {
  DeferPackets defer(this);
  while (!queue_.empty() && !socketClosed_) {
    auto& message = queue_.front();
    struct sctp_sendv_spa spa {};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
    spa.sendv_sndinfo.snd_sid = message.stream;
    spa.sendv_sndinfo.snd_ppid = htonl(message.ppid);
    spa.sendv_sndinfo.snd_flags = SCTP_EOR;
    ssize_t sent = usrsctp_sendv(socket_, message.data.data(), message.data.size(), nullptr, 0,
                                 &spa, sizeof spa, SCTP_SENDV_SPA, 0);
    if (sent < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) break;
    // Sent, or refused for good (the association is gone): either way it leaves the queue.
    auto& amount = buffered_[message.stream];
    amount -= std::min(amount, message.data.size());
    queue_.pop_front();
  }
  waiting_ = queue_.size();
  headSize_ = queue_.empty() ? 0 : queue_.front().data.size();
}

std::size_t SctpTransport::bufferedAmount(std::uint16_t stream) const {
  std::lock_guard lock(sendMutex_);
  auto found = buffered_.find(stream);
  return found == buffered_.end() ? 0 : found->second;
}

void SctpTransport::resetStream(std::uint16_t stream) {
  {
    std::lock_guard lock(stateMutex_);
    if (state_ != State::connected) return;
  }
  std::lock_guard lock(sendMutex_);
  if (socketClosed_) return;
  std::erase_if(queue_, [stream](const Message& m) { return m.stream == stream; });
  waiting_ = queue_.size();
  headSize_ = queue_.empty() ? 0 : queue_.front().data.size();
  buffered_.erase(stream);
  alignas(sctp_reset_streams)
      std::uint8_t storage[sizeof(sctp_reset_streams) + sizeof(std::uint16_t)]{};
  auto* request = reinterpret_cast<sctp_reset_streams*>(storage);
  request->srs_assoc_id = SCTP_ALL_ASSOC;
  request->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  request->srs_number_streams = 1;
  std::memcpy(storage + offsetof(sctp_reset_streams, srs_stream_list), &stream, sizeof stream);
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, storage, sizeof storage);
}

SctpTransport::State SctpTransport::state() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}

void SctpTransport::setState(State state) {
  {
    std::lock_guard lock(stateMutex_);
    if (state_ == state) return;
    // Endings are final.
    if (state_ == State::disconnected || state_ == State::failed) return;
    state_ = state;
  }
  if (callbacks_.stateChanged) callbacks_.stateChanged(state);
}

void SctpTransport::close() {
  {
    std::lock_guard lock(wakeMutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) {
    if (std::this_thread::get_id() == worker_.get_id())
      worker_.detach();
    else
      worker_.join();
  }
  {
    std::lock_guard lock(stateMutex_);
    if (state_ != State::failed) state_ = State::disconnected;
  }
  {
    std::lock_guard input(inputMutex_);
    std::lock_guard send(sendMutex_);
    usrsctp_set_upcall(socket_, nullptr, nullptr);
    usrsctp_close(socket_);
    socketClosed_ = true;
    queue_.clear();
    waiting_ = 0;
    headSize_ = 0;
    buffered_.clear();
  }
  {
    std::unique_lock lock(registryMutex);
    registry.erase(this);
  }
  usrsctp_deregister_address(this);
}

}  // namespace kv::rtc
