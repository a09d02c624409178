/*
 * Waits for the sidecar's HTTP server to answer its health path, racing repeated probes against
 * word that the process has ended. spawn_health_waiter runs wait_until_healthy on a strand and
 * returns a HealthJoin, through which the single outcome reaches the caller of join. Each
 * probe_health call drives one libcurl transfer through the multi interface: perform, suspend
 * until curl's socket or timer is due, perform again, so the thread is free between steps. A probe
 * judges the response by its status code, and the callbacks end the transfer instead of reading a
 * body.
 */
#include "health.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/select.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "logging/logger.hpp"

namespace velmora::server {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kProbePause{100};
// Limits one whole transfer, connecting included; wait_until_healthy itself has no limit on the
// number of probes.
constexpr long kProbeTimeoutMs = 7000;
constexpr std::string_view kUser = "velmora";

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The function-local static runs the global initialisation once, even when several threads make
// their first probe together.
void ensure_curl() {
  static CurlGlobal once;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The multi handle with its one transfer; removed and cleaned in that order.
class Transfer {
 public:
  // Takes ownership of the multi handle but only borrows the easy handle, which must outlive this
  // object.
  Transfer(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  ~Transfer() {
    curl_multi_remove_handle(multi_, easy_);
    curl_multi_cleanup(multi_);
  }
  // A copy would remove the transfer and clean up the multi handle a second time.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  CURLM* multi() const { return multi_; }

 private:
  CURLM* multi_;
  CURL* easy_;
};

// Lets probe_health tell a transfer that on_header stopped on purpose from one that failed.
struct HeadState {
  bool head_complete = false;
};

// Stops the transfer once the response head is in: the body is never read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<HeadState*>(user);
  // curl does not end the header line with a null byte, so its length must come from the two
  // factors.
  std::size_t length = size * count;
  std::string_view line(data, length);
  bool interim = line.starts_with("HTTP/") && line.size() > 9 && line[9] == '1';
  if ((line == "\r\n" || line == "\n") && !interim) {
    state->head_complete = true;
    // Accepting fewer bytes than were offered makes curl fail the transfer with a write error,
    // which probe_health forgives because head_complete is set.
    return 0;
  }
  return length;
}

// Refuses body data in the same way, by accepting none of the bytes offered.
std::size_t on_body(char*, std::size_t, std::size_t, void*) {
  return 0;
}

std::optional<std::string> health_url(const std::string& base_url) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, base_url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL over an existing one resolves it like a link. The leading slash replaces the
  // whole path, so a base path of /app gives /global/health and not /app/global/health, while
  // scheme, host and port stay.
  if (curl_url_set(url.get(), CURLUPART_URL, "/global/health", 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// Gives an empty text when the URL cannot be parsed, which is_loopback_host then answers with
// false.
std::string host_of(const std::string& base_url) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  char* host = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base_url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return {};
  }
  std::string out(host);
  curl_free(host);
  // curl keeps the brackets of an IPv6 host, but inet_pton does not accept them: [::1] becomes
  // ::1.
  if (out.size() > 2 && out.front() == '[' && out.back() == ']')
    out = out.substr(1, out.size() - 2);
  return out;
}

// Waits until curl's socket is ready or its time-out is due, whichever comes first.
asio::awaitable<void> wait_for_curl(CURLM* multi, asio::steady_timer& timer) {
  // curl leaves -1 here when it has no timer of its own, and 0 when it wants to be called again at
  // once.
  long timeout = -1;
  curl_multi_timeout(multi, &timeout);
  // Slices of at most 50 ms also cover sockets that select() cannot describe.
  if (timeout < 0 || timeout > 50) timeout = 50;
  timer.expires_after(milliseconds(timeout));

  fd_set reads, writes, errors;
  FD_ZERO(&reads);
  FD_ZERO(&writes);
  FD_ZERO(&errors);
  int max_fd = -1;
  // max_fd stays -1 while curl has no socket to show, and the loop below then finds nothing.
  curl_multi_fdset(multi, &reads, &writes, &errors, &max_fd);
  int fd = -1;
  bool want_write = false;
  for (int i = 0; i <= max_fd; ++i) {
    if (FD_ISSET(i, &reads) || FD_ISSET(i, &writes)) {
      fd = i;
      // A socket that curl wants for both directions is awaited for reading; the timer bounds the
      // delay if only writing is possible.
      want_write = FD_ISSET(i, &writes) && !FD_ISSET(i, &reads);
      break;
    }
  }
  int copy = fd >= 0 ? ::dup(fd) : -1;
  // With no descriptor to watch, the timer alone decides when curl is called next. Its wait throws
  // on cancellation, so this path needs no check of its own.
  if (copy < 0) {
    co_await timer.async_wait(asio::use_awaitable);
    co_return;
  }
  // The copy belongs to the descriptor object; curl keeps its own socket.
  asio::posix::stream_descriptor socket(co_await asio::this_coro::executor, copy);
  auto kind = want_write ? asio::posix::stream_descriptor::wait_write
                         : asio::posix::stream_descriptor::wait_read;
  // As tuples, both waits count as successful whatever their error, so the first to finish ends
  // the race and cancels the other. A socket wait that failed by throwing would leave the race
  // waiting for the timer.
  co_await (socket.async_wait(kind, asio::as_tuple(asio::use_awaitable)) ||
            timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Both waits swallow their errors, so a cancellation of the probe is looked up here.
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

asio::awaitable<void> pause(milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Seconds with three decimals: 1234567 microseconds give "1.235s".
std::string elapsed_text(std::chrono::steady_clock::duration elapsed) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.3fs", static_cast<double>(micros) / 1e6);
  return text;
}

}  // namespace

// Accepts localhost in any ASCII case, IPv4 loopback and the IPv6 loopback address. Names are not
// resolved, so another name that leads to this machine gives false.
bool is_loopback_host(std::string_view host) {
  if (host.size() == 9) {
    bool localhost = true;
    for (std::size_t i = 0; i < 9; ++i) {
      char c = host[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      localhost = localhost && c == "localhost"[i];
    }
    if (localhost) return true;
  }
  std::string text(host);
  in_addr v4{};
  // In host byte order the first octet is the top eight bits, so the shift leaves 127 for the
  // entire 127/8 block.
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    return std::memcmp(&v6, &loopback, sizeof v6) == 0;
  }
  return false;
}

// Code 1 without a signal ends the text with "(code=Some(1) signal=None)"; without a payload the
// sentence stands alone.
std::string terminated_before_healthy(const std::optional<TerminatedPayload>& payload) {
  std::string text = "Sidecar terminated before becoming healthy";
  if (!payload) return text;
  auto written = [](std::optional<std::int32_t> value) {
    return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
  };
  return text + " (code=" + written(payload->code) + " signal=" + written(payload->signal) + ")";
}

// Both arguments are references held across suspensions, so the caller must keep them alive until
// the probe ends. Failures of curl give false, while a cancellation leaves as an exception.
asio::awaitable<bool> probe_health(const std::string& base_url,
                                   const std::optional<std::string>& password) {
  ensure_curl();
  auto url = health_url(base_url);
  if (!url) co_return false;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) co_return false;
  HeadState head;
  curl_easy_setopt(easy.get(), CURLOPT_URL, url->c_str());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
  // Keeps curl from using signals for its time-outs, which would affect the whole process.
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, kProbeTimeoutMs);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, on_body);
  // A proxy from the environment must never see the loopback sidecar or its password.
  if (is_loopback_host(host_of(base_url))) curl_easy_setopt(easy.get(), CURLOPT_NOPROXY, "*");
  std::string user(kUser);
  if (password) {
    curl_easy_setopt(easy.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(easy.get(), CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PASSWORD, password->c_str());
  }

  CURLM* multi = curl_multi_init();
  if (multi == nullptr) co_return false;
  // Declared after the easy handle, so it is destroyed first and detaches the transfer before that
  // handle is cleaned up, also when a cancellation unwinds the coroutine.
  Transfer transfer(multi, easy.get());
  if (curl_multi_add_handle(multi, easy.get()) != CURLM_OK) co_return false;

  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) co_return false;
    if (running == 0) break;
    co_await wait_for_curl(multi, timer);
  }
  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  // An error after the complete head is the deliberate stop by on_header; one before it, such as a
  // refused connection or a time-out, means not healthy.
  if (result != CURLE_OK && !head.head_complete) co_return false;
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed, so a 302 counts as unhealthy, just as a 401 does.
  co_return status >= 200 && status <= 299;
}

asio::awaitable<fw::Result<void>> wait_until_healthy(
    std::string host, std::uint16_t port, std::optional<std::string> password,
    std::shared_ptr<TerminationChannel> termination) {
  // The host is inserted as it is, so an IPv6 address must already have its brackets.
  const std::string base_url = "http://" + host + ":" + std::to_string(port);
  const auto started = std::chrono::steady_clock::now();

  // Both lambdas are named locals because their coroutines use the captures through the closure,
  // which must outlive the race.
  auto terminated = [termination]() -> asio::awaitable<std::optional<TerminatedPayload>> {
    // Read with std::get (the coroutine rule, docs/ARCHITECTURE.md).
    auto received = co_await termination->async_receive(asio::as_tuple(asio::use_awaitable));
    const auto& error = std::get<0>(received);
    // A channel closed without a payload still means termination, only with no code or signal to
    // report.
    if (error == asio::experimental::error::channel_closed) co_return std::nullopt;
    if (error) throw boost::system::system_error(error);  // cancelled: the probes won
    co_return std::get<1>(received);
  };
  auto healthy = [&]() -> asio::awaitable<void> {
    for (;;) {
      // The pause comes before each probe, the first included, so a server that refuses at once is
      // not asked in a tight loop.
      co_await pause(kProbePause);
      if (co_await probe_health(base_url, password)) co_return;
    }
  };

  auto first = co_await (terminated() || healthy());
  // Index 0 is the termination branch; its optional may be empty.
  if (first.index() == 0) co_return fw::fail(terminated_before_healthy(std::get<0>(first)));
  logging::info(
      logging::kServer, "Server ready",
      {logging::Field::debug("elapsed", elapsed_text(std::chrono::steady_clock::now() - started))});
  co_return fw::Result<void>{};
}

// Room for one outcome lets complete succeed before anyone has called join.
HealthJoin::HealthJoin(const asio::any_io_executor& executor) : channel_(executor, 1) {}

// Receiving takes the outcome out of the channel, so it serves one join; a further call would find
// nothing to receive.
asio::awaitable<HealthJoin::Outcome> HealthJoin::join() {
  auto received = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(received)) throw boost::system::system_error(std::get<0>(received));
  co_return std::move(std::get<1>(received));
}

void HealthJoin::complete(Outcome outcome) {
  channel_.try_send(boost::system::error_code{}, std::move(outcome));
}

std::shared_ptr<HealthJoin> spawn_health_waiter(const asio::any_io_executor& executor,
                                                std::string host, std::uint16_t port,
                                                std::optional<std::string> password,
                                                std::shared_ptr<TerminationChannel> termination) {
  auto join = std::make_shared<HealthJoin>(executor);
  // The strand keeps the two racing branches from running at the same time on a multi-threaded
  // executor. The completion handler shares ownership of the join, so the caller may drop its
  // pointer early.
  asio::co_spawn(
      asio::make_strand(executor),
      wait_until_healthy(std::move(host), port, std::move(password), std::move(termination)),
      [join](const std::exception_ptr& failure, fw::Result<void> result) {
        if (!failure) return join->complete({std::move(result), std::nullopt});
        // Remains the description when the exception does not derive from std::exception.
        std::string description = "task ended abnormally";
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& error) {
          description = error.what();
        } catch (...) {
        }
        // The result here is only a filler that reads as success, so a reader must look at the
        // description before trusting it.
        join->complete({fw::Result<void>{}, description});
      });
  return join;
}

}  // namespace velmora::server
