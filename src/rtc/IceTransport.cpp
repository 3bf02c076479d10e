/*
 * Carries datagrams over one ICE stream, driving a libnice agent on a GLib context that a thread
 * of its own iterates. The constructor connects the signals and starts the loop; gather() and
 * setRemote() then give the agent what it needs to find a pair. A selected pair leads to
 * openPath(), after which send() and onPathReadable() use the pair's DatagramPath; without one,
 * nice_agent_send() and onReceive() carry the data. path_ changes under pathMutex_, and stop() has
 * to end the loop before the agent and context are released.
 */
#include "rtc/IceTransport.h"

#include <agent.h>
#include <glib-unix.h>
#include <sys/socket.h>

#include <stdexcept>

namespace kv::rtc {

namespace {

// Takes ownership of a GLib string and frees it; null becomes an empty string.
std::string takeString(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

IceTransport::IceTransport(Config config, Callbacks callbacks) : callbacks_(std::move(callbacks)) {
  // A server whose name has no answer (yet) only costs the server-reflexive
  // candidate: the host candidates are gathered all the same.
  std::optional<StunResolver::Address> stun;
  if (!config.stunServer.empty()) stun = StunResolver::shared().address(config.stunServer);

  context_ = g_main_context_new();
  // Regular nomination as RFC 8445 asks; consent freshness (RFC 7675) notices a
  // peer that has gone away.
  agent_ = nice_agent_new_full(context_, NICE_COMPATIBILITY_RFC5245,
                               static_cast<NiceAgentOption>(NICE_AGENT_OPTION_REGULAR_NOMINATION |
                                                            NICE_AGENT_OPTION_CONSENT_FRESHNESS));
  // The destructor does not run when the constructor throws, so each failure from here on releases
  // the agent and context by hand.
  if (!agent_) {
    g_main_context_unref(context_);
    throw std::runtime_error("cannot create ICE agent");
  }
  g_object_set(agent_, "ice-tcp", FALSE, "ice-udp", TRUE, nullptr);
  // Some libnice builds lack this property, and setting an unknown one makes GLib print a warning.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent_), "upnp"))
    g_object_set(agent_, "upnp", FALSE, nullptr);
  if (stun) {
    g_object_set(agent_, "stun-server", stun->host.c_str(), "stun-server-port", stun->port,
                 nullptr);
  }
  if (!config.bindAddress.empty()) {
    NiceAddress address;
    nice_address_init(&address);
    if (!nice_address_set_from_string(&address, config.bindAddress.c_str()) ||
        !nice_agent_add_local_address(agent_, &address)) {
      g_object_unref(agent_);
      g_main_context_unref(context_);
      throw std::runtime_error("invalid bind address");
    }
  }
  stream_ = nice_agent_add_stream(agent_, 1);
  // Stream ids start at 1; 0 reports failure.
  if (stream_ == 0) {
    g_object_unref(agent_);
    g_main_context_unref(context_);
    throw std::runtime_error("cannot create ICE stream");
  }
  nice_agent_set_stream_name(agent_, stream_, "application");
  // Signals and the receive function are attached before the thread starts, so the loop cannot run
  // an event that nobody hears.
  g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(onGatheringDone), this);
  g_signal_connect(agent_, "component-state-changed", G_CALLBACK(onComponentState), this);
  g_signal_connect(agent_, "new-selected-pair-full", G_CALLBACK(onSelectedPair), this);
  nice_agent_attach_recv(agent_, stream_, 1, context_, onReceive, this);
  thread_ = std::thread([this] {
    // Makes this context the default for the thread, so asynchronous GLib work begun in a callback
    // comes back to this loop. Each iteration blocks until a source is ready or stop() wakes it.
    g_main_context_push_thread_default(context_);
    while (!quit_.load()) g_main_context_iteration(context_, TRUE);
    g_main_context_pop_thread_default(context_);
  });
}

IceTransport::~IceTransport() {
  // The loop uses both the agent and the context, so it is stopped before they are released.
  stop();
  g_object_unref(agent_);
  g_main_context_unref(context_);
}

void IceTransport::stop() {
  // Held until the loop has ended: a second caller waits for the first, then finds stopped_ set
  // and returns.
  std::lock_guard lock(stopMutex_);
  if (stopped_) return;
  stopped_ = true;
  // Input and signals are cut off before the loop is told to quit, so its last iterations bring no
  // new agent events up.
  nice_agent_attach_recv(agent_, stream_, 1, context_, nullptr, nullptr);
  g_signal_handlers_disconnect_by_data(agent_, this);
  // The flag is read before every iteration; the wake-up stays pending until
  // the next poll, so it is not lost when it comes early.
  quit_ = true;
  g_main_context_wakeup(context_);
  if (thread_.joinable()) {
    // A thread cannot join itself, so a stop() made from a callback detaches it instead.
    if (onLoopThread())
      thread_.detach();
    else
      thread_.join();
  }
  // The loop has ended (or this is its last callback): nothing reads the path.
  closePath();
}

void IceTransport::setControlling(bool controlling) {
  g_object_set(agent_, "controlling-mode", controlling ? TRUE : FALSE, nullptr);
}

void IceTransport::gather() {
  GatheringState expected = GatheringState::idle;
  // The exchange lets a single caller through; later calls do nothing, even after gathering has
  // completed.
  if (!gathering_.compare_exchange_strong(expected, GatheringState::inProgress)) return;
  // Reported before the agent starts, because completion may arrive on the loop thread at once and
  // must not overtake it.
  if (callbacks_.gatheringChanged) callbacks_.gatheringChanged(GatheringState::inProgress);
  if (!nice_agent_gather_candidates(agent_, stream_)) {
    // A gathering that cannot start counts as complete, so whoever waits for the end is not left
    // waiting.
    gathering_ = GatheringState::complete;
    if (callbacks_.gatheringChanged) callbacks_.gatheringChanged(GatheringState::complete);
  }
}

std::string IceTransport::localUfrag() const {
  gchar *ufrag = nullptr, *pwd = nullptr;
  // Both strings are allocated for the caller, so the one not wanted is freed as well. If the call
  // fails they stay null and the result is empty.
  nice_agent_get_local_credentials(agent_, stream_, &ufrag, &pwd);
  g_free(pwd);
  return takeString(ufrag);
}

std::string IceTransport::localPwd() const {
  gchar *ufrag = nullptr, *pwd = nullptr;
  nice_agent_get_local_credentials(agent_, stream_, &ufrag, &pwd);
  g_free(ufrag);
  return takeString(pwd);
}

std::vector<std::string> IceTransport::localCandidates() const {
  std::vector<std::string> out;
  GSList* candidates = nice_agent_get_local_candidates(agent_, stream_, 1);
  for (GSList* item = candidates; item; item = item->next) {
    auto* candidate = static_cast<NiceCandidate*>(item->data);
    std::string line = takeString(nice_agent_generate_local_candidate_sdp(agent_, candidate));
    // Turns "a=candidate:1 ..." into "candidate:1 ...", the form a Description keeps; the line end
    // goes too.
    if (line.compare(0, 2, "a=") == 0) line.erase(0, 2);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  // The list and its candidates belong to the caller.
  g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  return out;
}

bool IceTransport::setRemote(const std::string& ufrag, const std::string& pwd,
                             const std::vector<std::string>& candidates) {
  // Credentials go first, and a refusal returns before any candidate is given to the agent.
  if (!nice_agent_set_remote_credentials(agent_, stream_, ufrag.c_str(), pwd.c_str())) return false;
  GSList* list = nullptr;
  for (const auto& value : candidates) {
    // libnice parses the full SDP attribute, so the prefix that localCandidates() strips is put
    // back.
    std::string line = "a=" + value;
    NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(agent_, stream_, line.c_str());
    if (!candidate) continue;
    // Only UDP candidates of component 1 fit the one component made here; the others are freed at
    // once, as they never enter the list.
    if (candidate->component_id == 1 && candidate->transport == NICE_CANDIDATE_TRANSPORT_UDP)
      list = g_slist_append(list, candidate);
    else
      nice_candidate_free(candidate);
  }
  if (list) nice_agent_set_remote_candidates(agent_, stream_, 1, list);
  // The list is still ours after the call; a null list is fine here.
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  // The description was complete: no further candidates will come.
  nice_agent_peer_candidate_gathering_done(agent_, stream_);
  // Also true when no candidate was usable: true means that the credentials were accepted.
  return true;
}

bool IceTransport::send(ByteView datagram) {
  return send(std::span<const ByteView>(&datagram, 1));
}

bool IceTransport::send(std::span<const ByteView> datagrams) {
  {
    // Held during the send, so that closePath() on the loop thread cannot destroy the path while
    // it is in use.
    std::lock_guard lock(pathMutex_);
    if (path_) return path_->send(datagrams);
  }
  // No agent call under the path's lock: the agent's signals take it.
  bool all = true;
  // The send stands before "&& all", so one failure does not keep the later datagrams from being
  // tried; it only makes the result false.
  for (ByteView datagram : datagrams)
    all = nice_agent_send(agent_, stream_, 1, static_cast<guint>(datagram.size()),
                          reinterpret_cast<const gchar*>(datagram.data())) ==
              static_cast<gint>(datagram.size()) &&
          all;
  return all;
}

bool IceTransport::batched() const {
  std::lock_guard lock(pathMutex_);
  return path_ != nullptr;
}

void IceTransport::openPath(NiceCandidate* remote) {
  GSocket* socket = nullptr;
  // After stop() has set quit_, no new path is opened. The socket comes with a reference, dropped
  // on each way out below.
  if (!quit_.load() && remote && remote->transport == NICE_CANDIDATE_TRANSPORT_UDP)
    socket = nice_agent_get_selected_socket(agent_, stream_, 1);
  if (!socket) {  // none, or a relayed pair: the agent frames it
    closePath();
    return;
  }
  int fd = g_socket_get_fd(socket);
  sockaddr_storage address{};
  nice_address_copy_to_sockaddr(&remote->addr, reinterpret_cast<sockaddr*>(&address));
  // The agent announces a pair again when it is nominated: nothing changes.
  if (path_ && path_->serves(fd, address)) {
    g_object_unref(socket);
    return;
  }
  // Until the new path is in place, senders find none and go through the agent; they stay there if
  // opening fails.
  closePath();
  auto path = DatagramPath::open(fd, address);
  g_object_unref(socket);
  if (!path) return;
  GSource* source = g_unix_fd_source_new(path->socket(), G_IO_IN);
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(onPathReadable), this, nullptr);
  // Before the agent's sources: data first, STUN is rare.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  {
    // Path and source are set together, and the source is attached only afterwards, so its
    // callback finds path_ filled.
    std::lock_guard lock(pathMutex_);
    path_ = std::move(path);
    pathSource_ = source;
  }
  // The context adds its own reference; the one held in pathSource_ is dropped by closePath().
  g_source_attach(source, context_);
}

// Takes both members out under the lock and tears them down outside it. The source is destroyed
// before the local path goes out of scope, so the loop no longer watches a socket whose path is
// gone. A second call finds nothing to do.
void IceTransport::closePath() {
  std::unique_ptr<DatagramPath> path;
  GSource* source = nullptr;
  {
    std::lock_guard lock(pathMutex_);
    path = std::move(path_);
    std::swap(source, pathSource_);
  }
  if (source) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

int IceTransport::onPathReadable(int, unsigned, void* self) {
  auto* ice = static_cast<IceTransport*>(self);
  // Written only on this thread, so it is read here without the lock.
  DatagramPath* path = ice->path_.get();
  if (!path || ice->quit_.load()) return G_SOURCE_REMOVE;
  // A bounded number of batches per wake-up, so the agent's timers and STUN
  // keep their turn; the source fires again while data waits.
  for (int round = 0; round < 8; ++round) {
    auto datagrams = path->receive();
    // Read before the callback, which may call stop() and so destroy the path.
    bool more = path->more();
    // A path that has gone bad is given up for good: what this read returned is dropped and
    // sending falls back to the agent.
    if (!path->sound()) {
      ice->closePath();
      return G_SOURCE_REMOVE;
    }
    if (!datagrams.empty() && ice->callbacks_.receive) ice->callbacks_.receive(datagrams);
    // The callback may have closed the path; the local pointer is then only compared, not
    // followed.
    if (ice->quit_.load() || ice->path_.get() != path) return G_SOURCE_REMOVE;
    if (!more) break;
  }
  return G_SOURCE_CONTINUE;
}

void IceTransport::enlargeBuffers() {
  // Bursts of a full SCTP window overflow the default datagram buffers; the
  // kernel caps the request at what an unprivileged process may have.
  GSocket* socket = nice_agent_get_selected_socket(agent_, stream_, 1);
  if (!socket) return;
  int fd = g_socket_get_fd(socket);
  int size = 4 * 1024 * 1024;
  // Best effort: the results are not looked at, and a refused request leaves the old size.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  g_object_unref(socket);
}

void IceTransport::onReceive(NiceAgent*, unsigned, unsigned, unsigned length, char* buffer,
                             void* self) {
  auto* ice = static_cast<IceTransport*>(self);
  // The view refers to libnice's buffer without a copy, so it ends with this call. Empty datagrams
  // are not passed on.
  if (ice->callbacks_.receive && length > 0) {
    ByteView datagram(reinterpret_cast<const std::uint8_t*>(buffer), length);
    ice->callbacks_.receive(std::span<const ByteView>(&datagram, 1));
  }
}

void IceTransport::onSelectedPair(NiceAgent*, unsigned, unsigned, NiceCandidate*,
                                  NiceCandidate* remote, void* self) {
  // A new pair (also a change of pair): its socket and remote address.
  static_cast<IceTransport*>(self)->openPath(remote);
}

void IceTransport::onGatheringDone(NiceAgent*, unsigned, void* self) {
  auto* ice = static_cast<IceTransport*>(self);
  // Set before the callback, so gatheringState() already answers complete inside it.
  ice->gathering_ = GatheringState::complete;
  if (ice->callbacks_.gatheringChanged) ice->callbacks_.gatheringChanged(GatheringState::complete);
}

void IceTransport::onComponentState(NiceAgent*, unsigned, unsigned, unsigned state, void* self) {
  auto* ice = static_cast<IceTransport*>(self);
  std::optional<State> changed;
  switch (state) {
    case NICE_COMPONENT_STATE_CONNECTING:
      changed = State::connecting;
      break;
    case NICE_COMPONENT_STATE_CONNECTED:
    case NICE_COMPONENT_STATE_READY:
      // Both states lead here, usually one after the other. The first exchange returns false and
      // reports connected; the second returns true and reports nothing.
      if (!ice->connected_.exchange(true)) changed = State::connected;
      // Repeated on each such state, since the selected socket may have changed in between.
      ice->enlargeBuffers();
      break;
    case NICE_COMPONENT_STATE_FAILED:
      // The pair is no longer valid, so later sends must not use its socket directly.
      ice->closePath();
      ice->connected_ = false;
      changed = State::failed;
      break;
    case NICE_COMPONENT_STATE_DISCONNECTED:
      // Reported only after a connection; a component that was never connected gives no event.
      if (ice->connected_.exchange(false)) changed = State::disconnected;
      break;
    default:
      break;
  }
  if (changed && ice->callbacks_.stateChanged) ice->callbacks_.stateChanged(*changed);
}

}  // namespace kv::rtc
