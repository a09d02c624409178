/*
 * Collects a whole HTTP response for a coroutine. The streamer's callbacks fill the sink's result
 * under its mutex, and on_finished then signals a channel on which result() waits before it moves
 * the result out. The encoders for URLs and form bodies are independent of this.
 */
#include "providers/fetch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <mutex>

namespace sidecar::providers {

namespace asio = boost::asio;

// Shared by the Fetch and the transfer, so callbacks still have a valid target after the Fetch is
// gone.
struct Fetch::Sink final : TransferSink {
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  Sink(const asio::any_io_executor& executor, std::size_t limit)
      : done(executor, 1), limit(limit) {}

  void on_header(std::string_view line) override {
    std::lock_guard lock(mutex);
    // A new status line (after a 100 Continue or a redirect) starts a new header block.
    if (line.rfind("HTTP/", 0) == 0) {
      result.headers.clear();
      return;
    }
    auto colon = line.find(':');
    // The blank line that ends a header block has no colon and is skipped here.
    if (colon == std::string_view::npos) return;
    std::string name(line.substr(0, colon));
    // header() compares names exactly, so callers must ask for them in lower case.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    result.headers[name] = std::string(value);
  }

  void on_data(long, std::string_view bytes) override {
    std::lock_guard lock(mutex);
    // With a limit of 10 and 8 bytes held, a piece of 5 adds 2 and marks the body truncated. The
    // transfer runs on, and later bytes are dropped.
    std::size_t room = limit > result.body.size() ? limit - result.body.size() : 0;
    if (bytes.size() > room) result.truncated = true;
    result.body.append(bytes.substr(0, room));
  }

  void on_finished(long status, const std::string& transport_error, bool cancelled) override {
    {
      std::lock_guard lock(mutex);
      result.status = status;
      result.cancelled = cancelled;
      if (!cancelled) result.error = transport_error;
    }
    // The channel holds one signal, so an exchange that ends before result() is awaited is not
    // lost.
    done.try_send(boost::system::error_code{});
  }

  std::mutex mutex;
  FetchResult result;
  Done done;
  std::size_t limit;
};

std::string FetchResult::header(const std::string& name) const {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

Fetch::Fetch(HttpStreamer& streamer, std::shared_ptr<Sink> sink)
    : streamer_(streamer), sink_(std::move(sink)) {}

Fetch::~Fetch() = default;

std::shared_ptr<Fetch> Fetch::start(HttpStreamer& streamer, HttpCall call,
                                    const asio::any_io_executor& executor, std::size_t body_limit) {
  // The sink must be complete before the streamer starts, since callbacks may run on another
  // thread before start returns.
  auto sink = std::make_shared<Sink>(executor, body_limit);
  std::shared_ptr<Fetch> fetch(new Fetch(streamer, sink));
  fetch->id_ = streamer.start(std::move(call), sink);
  return fetch;
}

asio::awaitable<FetchResult> Fetch::result() {
  // as_tuple hands over the error instead of throwing it, which leaves room to cancel the transfer
  // before the exception goes on.
  auto [ec] = co_await sink_->done.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) {
    streamer_.cancel(id_);
    throw boost::system::system_error(ec);
  }
  std::lock_guard lock(sink_->mutex);
  co_return std::move(sink_->result);
}

void Fetch::cancel() {
  streamer_.cancel(id_);
}

asio::awaitable<FetchResult> fetch(HttpStreamer& streamer, HttpCall call, std::size_t body_limit) {
  // The local pointer keeps the exchange alive while its result is awaited.
  auto exchange =
      Fetch::start(streamer, std::move(call), co_await asio::this_coro::executor, body_limit);
  co_return co_await exchange->result();
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that those above 127 index kHex correctly. "/" is 47, high half
  // 2 and low half 15, and becomes "%2F"; UTF-8 text is encoded byte by byte.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Fields come out in the map's order, by name, and a space becomes "%20", not "+".
std::string form_encode(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += url_encode(name) + "=" + url_encode(value);
  }
  return out;
}

}  // namespace sidecar::providers
