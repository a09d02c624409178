/*
 * Runs HTTP transfers on one worker thread over a libcurl multi handle. Other threads put new
 * transfers and cancellations into queues under the mutex and wake the worker, which moves them to
 * `running`, drives them and reports to their sinks. A transfer cancelled while still queued is
 * instead reported by the cancelling thread. libcurl is loaded when the first transfer or
 * load_library asks for it, and stop ends what is left and joins the worker.
 */
#include "providers/http_stream.hpp"

#include <condition_variable>
#include <deque>
#include <map>

#include "app/log.hpp"
#include "providers/curl_library.hpp"

namespace sidecar::providers {
namespace {

constexpr long kConnectTimeoutSeconds = 20;
// A provider that sends nothing for this long is taken as gone. Reasoning models may think
// for minutes before their first token.
constexpr long kStallSeconds = 300;

// libcurl keeps raw pointers into this object (body, error buffer, callback data), so it stays at
// one heap address and changes hands by unique_ptr.
struct Transfer {
  HttpStreamer::TransferId id = 0;
  HttpCall call;
  std::shared_ptr<TransferSink> sink;
  const CurlLibrary* curl = nullptr;  // set with `easy`, once the transfer begins
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    // The easy handle goes first because it still refers to the header list. If it was added to
    // the multi handle, it must have been removed before this runs.
    if (easy) curl->easy_cleanup(easy);
    if (headers) curl->slist_free_all(headers);
  }
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  long status = 0;
  // The status goes along with each piece, so a sink can tell an error body from a reply.
  transfer->curl->easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  transfer->sink->on_data(status, std::string_view(data, size * count));
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->sink->on_header(std::string_view(data, size * count));
  return size * count;
}

}  // namespace

// `mutex` guards the queues, the flags and next_id. `running` belongs to the worker alone and is
// used without it.
struct HttpStreamer::Impl {
  // Both set once by the worker, under `mutex`, when libcurl has loaded.
  const CurlLibrary* curl = nullptr;
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::condition_variable queued;  // while there is no multi handle to wake
  bool load_asked = false;
  std::deque<std::unique_ptr<Transfer>> to_add;
  std::vector<TransferId> to_cancel;
  bool stopping = false;
  TransferId next_id = 1;
  std::map<TransferId, std::unique_ptr<Transfer>> running;
  std::thread worker;

  // Caller holds `mutex`.
  void wake() {
    // Once the multi handle exists the worker sleeps in multi_poll, not on the condition variable.
    // multi_wakeup may be called from any thread.
    if (multi) {
      curl->multi_wakeup(multi);
    } else {
      queued.notify_one();
    }
  }

  void run() {
    {
      std::unique_lock lock(mutex);
      queued.wait(lock, [&] { return load_asked || stopping || !to_add.empty(); });
      if (stopping) {
        // cancel_unstarted takes the same mutex, which is not recursive.
        lock.unlock();
        cancel_unstarted();
        return;
      }
    }
    std::string error;
    // Loading happens without the lock, so start and cancel do not wait for it. What they queue
    // meanwhile is picked up by the first round of drive or refuse_all.
    const CurlLibrary* loaded = load_curl(error);
    CURLM* made = loaded ? loaded->multi_init() : nullptr;
    if (!made) {
      if (loaded) error = "cannot create an HTTP client";
      log::error("providers", "no provider can be reached", {{"error", error}});
      refuse_all(error);
      return;
    }
    {
      std::lock_guard lock(mutex);
      curl = loaded;
      multi = made;
    }
    drive();
  }

  // Without libcurl every transfer ends at once, with the reason.
  void refuse_all(const std::string& error) {
    std::unique_lock lock(mutex);
    for (;;) {
      queued.wait(lock, [&] { return stopping || !to_add.empty(); });
      if (stopping) break;
      std::deque<std::unique_ptr<Transfer>> refused;
      refused.swap(to_add);
      // No transfer ever runs here, so queued cancellations have nothing to act on.
      to_cancel.clear();
      lock.unlock();
      for (auto& transfer : refused) transfer->sink->on_finished(0, error, false);
      lock.lock();
    }
    lock.unlock();
    cancel_unstarted();
  }

  // Transfers that never began hear their end too: every sink is told exactly once.
  void cancel_unstarted() {
    std::deque<std::unique_ptr<Transfer>> never_started;
    {
      std::lock_guard lock(mutex);
      never_started.swap(to_add);
    }
    for (auto& transfer : never_started) transfer->sink->on_finished(0, "cancelled", true);
  }

  // Each round takes over the queues, begins and cancels transfers, lets libcurl work, reports
  // what ended, then sleeps. The queues are swapped out so that sinks and libcurl run without the
  // lock.
  void drive() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> adding;
      std::vector<TransferId> cancelling;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        adding.swap(to_add);
        cancelling.swap(to_cancel);
      }
      for (auto& transfer : adding) begin(std::move(transfer));
      for (TransferId id : cancelling) {
        auto found = running.find(id);
        // The transfer has already ended. Ids are not reused, so a late cancel cannot hit another
        // one.
        if (found == running.end()) continue;
        auto transfer = std::move(found->second);
        running.erase(found);
        curl->multi_remove_handle(multi, transfer->easy);
        transfer->sink->on_finished(0, "cancelled", true);
      }
      int active = 0;
      // Does what is possible without waiting; the write and header callbacks run inside this
      // call, on the worker.
      curl->multi_perform(multi, &active);
      int left = 0;
      while (CURLMsg* message = curl->multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
        // Copied now because the message is no longer valid once its handle is removed below.
        CURLcode result = message->data.result;
        auto found = running.find(raw->id);
        auto transfer = std::move(found->second);
        running.erase(found);
        curl->multi_remove_handle(multi, transfer->easy);
        long status = 0;
        curl->easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        std::string error;
        // An HTTP error status is not a transport error: an answer of 500 arrives with status 500
        // and an empty error. Without any response the status is 0.
        if (result != CURLE_OK)
          error = transfer->error[0] ? transfer->error : curl->easy_strerror(result);
        transfer->sink->on_finished(status, error, false);
      }
      // Sleeps until there is socket activity, a wake-up or a timeout, one second at most. A
      // wake-up sent just before this call still ends it at once, so work queued since the swap
      // does not wait.
      curl->multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [id, transfer] : running) {
      curl->multi_remove_handle(multi, transfer->easy);
      transfer->sink->on_finished(0, "cancelled", true);
    }
    running.clear();
    cancel_unstarted();
  }

  // Takes ownership: a transfer that cannot start is reported to its sink and freed on return, and
  // one that starts moves to `running`.
  void begin(std::unique_ptr<Transfer> transfer) {
    CURL* easy = curl->easy_init();
    if (!easy) {
      transfer->sink->on_finished(0, "cannot create an HTTP client", false);
      return;
    }
    transfer->curl = curl;
    transfer->easy = easy;
    for (const auto& header : transfer->call.headers) {
      transfer->headers = curl->slist_append(transfer->headers, header.c_str());
    }
    curl->easy_setopt(easy, CURLOPT_URL, transfer->call.url.c_str());
    if (transfer->call.get) {
      curl->easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      curl->easy_setopt(easy, CURLOPT_POST, 1L);
      // libcurl does not copy the body, which must stay unchanged in the Transfer until the end.
      // The explicit size allows zero bytes in it.
      curl->easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->call.body.data());
      curl->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                        static_cast<curl_off_t>(transfer->call.body.size()));
    }
    if (!transfer->call.method.empty()) {
      // Replaces only the verb; whether a body is sent still follows from `get`.
      curl->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, transfer->call.method.c_str());
    }
    // Without a timeout there is no limit on the total time, so a long stream is not cut off.
    if (transfer->call.timeout_ms > 0) {
      curl->easy_setopt(easy, CURLOPT_TIMEOUT_MS, transfer->call.timeout_ms);
    }
    curl->easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl->easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl->easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl->easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
    // Keeps libcurl from using signals for timeouts, which does not suit a program with threads.
    curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    if (!transfer->call.idle_ok) {
      // Less than one byte per second over the whole stall time ends the transfer; idle_ok is for
      // streams that may rightly be silent longer.
      curl->easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl->easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    }
    curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
    curl->easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    // The key travels in the headers: never to another host, never over another protocol.
    curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    // Expect: 100-continue would hold large prompts back for a second.
    transfer->headers = curl->slist_append(transfer->headers, "Expect:");
    // Set again because the list was still null above if the call had no headers of its own.
    curl->easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    if (curl->multi_add_handle(multi, easy) != CURLM_OK) {
      transfer->sink->on_finished(0, "cannot start the HTTP request", false);
      return;
    }
    TransferId id = transfer->id;
    running.emplace(id, std::move(transfer));
  }
};

HttpStreamer::HttpStreamer() : impl_(std::make_unique<Impl>()) {
  // The thread holds a plain pointer to Impl, so it must be joined before Impl is freed; the
  // destructor does so through stop.
  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpStreamer::~HttpStreamer() {
  stop();
  // Only after the join, as the worker uses the multi handle until it ends. It is null if libcurl
  // was never loaded or could not be.
  if (impl_->multi) impl_->curl->multi_cleanup(impl_->multi);
}

// May be called again, since a joined thread is no longer joinable. It must not be called from a
// sink on the worker, which would then join itself.
void HttpStreamer::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->wake();
  }
  if (impl_->worker.joinable()) impl_->worker.join();
}

void HttpStreamer::load_library() {
  std::lock_guard lock(impl_->mutex);
  impl_->load_asked = true;
  impl_->queued.notify_one();
}

HttpStreamer::TransferId HttpStreamer::start(HttpCall call, std::shared_ptr<TransferSink> sink) {
  auto transfer = std::make_unique<Transfer>();
  transfer->call = std::move(call);
  transfer->sink = std::move(sink);
  TransferId id;
  {
    std::lock_guard lock(impl_->mutex);
    id = impl_->next_id++;
    transfer->id = id;
    impl_->to_add.push_back(std::move(transfer));
    // The worker may begin, and even finish, the transfer before the caller has the id.
    impl_->wake();
  }
  return id;
}

void HttpStreamer::cancel(TransferId id) {
  {
    std::lock_guard lock(impl_->mutex);
    // Not started yet: drop it before it reaches the provider.
    for (auto it = impl_->to_add.begin(); it != impl_->to_add.end(); ++it) {
      if ((*it)->id == id) {
        auto transfer = std::move(*it);
        impl_->to_add.erase(it);
        // Runs on the cancelling thread with the mutex held, so this on_finished must not call
        // back into the streamer.
        transfer->sink->on_finished(0, "cancelled", true);
        return;
      }
    }
    // The worker already has the transfer, or it has ended. One taken from the queue but not yet
    // begun is in `running` by the next round, where this id finds it.
    impl_->to_cancel.push_back(id);
    impl_->wake();
  }
}

}  // namespace sidecar::providers
