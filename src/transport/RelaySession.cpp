#include "transport/RelaySession.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/Url.h"
#include "records/TransferError.h"
#include "transport/NetworkError.h"
#include "transport/RelayTexts.h"

namespace kv {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::mutex timeoutsMutex;
RelaySession::Timeouts currentTimeouts;

// The interruption and the clean-ups open at the moment.
struct Interruption {
  std::atomic<bool> happened{false};  // read on every progress call
  std::mutex mutex;
  SteadyClock::time_point at;  // valid once happened
  int cleanUps = 0;
  SteadyClock::time_point cleanUpSince;  // start of the latest clean-up
};

Interruption& interruption() {
  static auto* state = new Interruption();  // never destroyed: workers may use it at exit
  return *state;
}

// What an interruption does to one exchange, fixed when it starts.
struct Standing {
  bool cleanUp = false;
  SteadyClock::time_point since;  // clean-up: the start of its scope
  std::chrono::milliseconds bound{0};
  bool late = false;  // a clean-up's exchange past its bound

  // The end of a clean-up's exchange once interrupted.
  SteadyClock::time_point end() const {
    auto& state = interruption();
    std::lock_guard guard(state.mutex);
    return std::max(state.at, since) + bound;
  }
};

// Progress calls come at least about once a second, also while nothing moves.
int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* standing = static_cast<Standing*>(context);
  if (!interruption().happened.load()) return 0;
  if (!standing->cleanUp) return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
  if (SteadyClock::now() < standing->end()) return 0;
  standing->late = true;
  return 1;
}

// Decides how an exchange starting now stands to the interruption; an
// ordinary one after it is not sent at all.
Standing admit(std::chrono::milliseconds bound) {
  auto& state = interruption();
  Standing standing;
  {
    std::lock_guard guard(state.mutex);
    standing.cleanUp = state.cleanUps > 0;
    standing.since = state.cleanUpSince;
  }
  standing.bound = bound;
  if (state.happened.load() && !standing.cleanUp)
    throw NetworkError(NetworkError::codeFor(CURLE_ABORTED_BY_CALLBACK, 0),
                       CURLE_ABORTED_BY_CALLBACK);
  return standing;
}

struct Receiver {
  Bytes body;
  bool overflow = false;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
  auto* receiver = static_cast<Receiver*>(context);
  std::size_t length = size * count;
  if (receiver->body.size() + length > RelaySession::maxReplyBody) {
    receiver->overflow = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  receiver->body.insert(receiver->body.end(), data, data + length);
  return length;
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string environment(const char* lower, const char* upper) {
  if (const char* value = std::getenv(lower); value && *value) return value;
  if (const char* value = std::getenv(upper); value && *value) return value;
  return {};
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string relayProxyFor(const std::string& url) {
  auto parsed = Url::parse(url);
  if (!parsed || isLoopbackHost(parsed->host)) return {};
  std::string proxy = parsed->scheme == "https" ? environment("https_proxy", "HTTPS_PROXY")
                                                : environment("http_proxy", "HTTP_PROXY");
  if (proxy.empty()) proxy = environment("all_proxy", "ALL_PROXY");
  return proxy;
}

struct RelaySession::State {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex poolMutex;
  // Easy handles between exchanges, each with its own open connections: the
  // connection cache is not shared across handles, since libcurl does not
  // support sharing connections between threads that run at the same time.
  // The latest returned handle is taken first, so sequential calls reuse one
  // connection and concurrent calls get one each.
  std::vector<CURL*> idle;
  std::atomic<std::uint64_t> connections{0};

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* context) {
    static_cast<State*>(context)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* context) {
    static_cast<State*>(context)->locks[data].unlock();
  }

  CURL* take() {
    {
      std::lock_guard guard(poolMutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    CURL* handle = curl_easy_init();
    if (!handle) throw NetworkError(-1, CURLE_OUT_OF_MEMORY);
    return handle;
  }
  void give(CURL* handle) {
    curl_easy_reset(handle);
    std::lock_guard guard(poolMutex);
    idle.push_back(handle);
  }
};

RelaySession::RelaySession() : state_(std::make_unique<State>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  state_->share = curl_share_init();
  curl_share_setopt(state_->share, CURLSHOPT_LOCKFUNC, &State::lock);
  curl_share_setopt(state_->share, CURLSHOPT_UNLOCKFUNC, &State::unlock);
  curl_share_setopt(state_->share, CURLSHOPT_USERDATA, state_.get());
  curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

RelaySession::~RelaySession() {
  for (CURL* handle : state_->idle) curl_easy_cleanup(handle);
  curl_share_cleanup(state_->share);
}

RelaySession& RelaySession::shared() {
  // Never destroyed: worker threads may still use it while the process ends.
  static RelaySession* session = new RelaySession();
  return *session;
}

void RelaySession::setTimeouts(Timeouts timeouts) {
  std::lock_guard guard(timeoutsMutex);
  currentTimeouts = timeouts;
}

RelaySession::Timeouts RelaySession::timeouts() {
  std::lock_guard guard(timeoutsMutex);
  return currentTimeouts;
}

std::uint64_t RelaySession::connectionsOpened() const {
  return state_->connections.load();
}

void RelaySession::interrupt() {
  auto& state = interruption();
  std::lock_guard guard(state.mutex);
  if (state.happened.load()) return;
  state.at = SteadyClock::now();
  state.happened.store(true);
}

bool RelaySession::interrupted() {
  return interruption().happened.load();
}

RelaySession::CleanUp::CleanUp() {
  auto& state = interruption();
  std::lock_guard guard(state.mutex);
  ++state.cleanUps;
  state.cleanUpSince = SteadyClock::now();
}

RelaySession::CleanUp::~CleanUp() {
  auto& state = interruption();
  std::lock_guard guard(state.mutex);
  --state.cleanUps;
}

RelaySession::Reply RelaySession::perform(const Exchange& exchange) {
  Timeouts limits = timeouts();
  Standing standing = admit(limits.cleanUp);
  if (standing.cleanUp && interrupted()) {
    // Interrupted already: the clean-up's remaining time bounds this exchange.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(standing.end() - SteadyClock::now());
    if (left <= std::chrono::milliseconds(0))
      throw NetworkError(NetworkError::codeFor(CURLE_OPERATION_TIMEDOUT, 0),
                         CURLE_OPERATION_TIMEDOUT);
    limits.connect = std::min(limits.connect, left);
    limits.total = std::min(limits.total, left);
  }
  CURL* handle = state_->take();
  struct Return {
    State* state;
    CURL* handle;
    ~Return() { state->give(handle); }
  } giveBack{state_.get(), handle};

  std::unique_ptr<curl_slist, SlistDeleter> headerList;
  auto addHeader = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
    if (!grown) throw NetworkError(-1, CURLE_OUT_OF_MEMORY);
    headerList.release();
    headerList.reset(grown);
  };
  for (const auto& [name, value] : exchange.headers) addHeader(name + ": " + value);
  addHeader("Expect:");  // a bodied request goes out at once, never waits for 100

  Receiver receiver;
  curl_easy_setopt(handle, CURLOPT_SHARE, state_->share);
  curl_easy_setopt(handle, CURLOPT_URL, exchange.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);  // the path sent is the path signed
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(handle, CURLOPT_PROXY, relayProxyFor(exchange.url).c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>((limits.idle.count() + 999) / 1000));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiver);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &standing);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  bool hasBody = exchange.body && !exchange.body->empty();
  if (hasBody) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(exchange.body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, exchange.body->data());
    if (exchange.method != "POST")
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  } else if (exchange.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());

  CURLcode result = curl_easy_perform(handle);
  long opened = 0;
  if (curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened > 0)
    state_->connections += static_cast<std::uint64_t>(opened);

  if (receiver.overflow) throw TransferError(RelayText::invalidReply);
  if (result == CURLE_WEIRD_SERVER_REPLY || result == CURLE_UNSUPPORTED_PROTOCOL)
    throw TransferError(RelayText::invalidReply);
  if (result == CURLE_ABORTED_BY_CALLBACK && standing.late)
    throw NetworkError(NetworkError::codeFor(CURLE_OPERATION_TIMEDOUT, 0),
                       CURLE_OPERATION_TIMEDOUT);
  if (result != CURLE_OK) {
    long osError = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError);
    throw NetworkError(NetworkError::codeFor(result, osError), result);
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 100 || status > 999) throw TransferError(RelayText::invalidReply);
  return Reply{static_cast<int>(status), std::move(receiver.body)};
}

}  // namespace kv
