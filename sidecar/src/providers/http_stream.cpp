#include "providers/http_stream.hpp"

#include <curl/curl.h>

#include <deque>
#include <map>

#include "app/log.hpp"

namespace sidecar::providers {
namespace {

constexpr long kConnectTimeoutSeconds = 20;
// A provider that sends nothing for this long is taken as gone. Reasoning models may think
// for minutes before their first token.
constexpr long kStallSeconds = 300;

struct Transfer {
  HttpStreamer::TransferId id = 0;
  HttpCall call;
  std::shared_ptr<TransferSink> sink;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  transfer->sink->on_data(status, std::string_view(data, size * count));
  return size * count;
}

}  // namespace

struct HttpStreamer::Impl {
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> to_add;
  std::vector<TransferId> to_cancel;
  bool stopping = false;
  TransferId next_id = 1;
  std::map<TransferId, std::unique_ptr<Transfer>> running;
  std::thread worker;

  void run() {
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
        if (found == running.end()) continue;
        auto transfer = std::move(found->second);
        running.erase(found);
        curl_multi_remove_handle(multi, transfer->easy);
        transfer->sink->on_finished(0, "cancelled", true);
      }
      int active = 0;
      curl_multi_perform(multi, &active);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
        CURLcode result = message->data.result;
        auto found = running.find(raw->id);
        auto transfer = std::move(found->second);
        running.erase(found);
        curl_multi_remove_handle(multi, transfer->easy);
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        std::string error;
        if (result != CURLE_OK)
          error = transfer->error[0] ? transfer->error : curl_easy_strerror(result);
        transfer->sink->on_finished(status, error, false);
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [id, transfer] : running) {
      curl_multi_remove_handle(multi, transfer->easy);
      transfer->sink->on_finished(0, "cancelled", true);
    }
    running.clear();
    // Transfers that never began hear their end too: every sink is told exactly once.
    std::deque<std::unique_ptr<Transfer>> never_started;
    {
      std::lock_guard lock(mutex);
      never_started.swap(to_add);
    }
    for (auto& transfer : never_started) transfer->sink->on_finished(0, "cancelled", true);
  }

  void begin(std::unique_ptr<Transfer> transfer) {
    CURL* easy = curl_easy_init();
    if (!easy) {
      transfer->sink->on_finished(0, "cannot create an HTTP client", false);
      return;
    }
    transfer->easy = easy;
    for (const auto& header : transfer->call.headers) {
      transfer->headers = curl_slist_append(transfer->headers, header.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_URL, transfer->call.url.c_str());
    if (transfer->call.get) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->call.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(transfer->call.body.size()));
    }
    if (transfer->call.timeout_ms > 0) {
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, transfer->call.timeout_ms);
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // The key travels in the headers: never to another host, never over another protocol.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    // Expect: 100-continue would hold large prompts back for a second.
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      transfer->sink->on_finished(0, "cannot start the HTTP request", false);
      return;
    }
    TransferId id = transfer->id;
    running.emplace(id, std::move(transfer));
  }
};

HttpStreamer::HttpStreamer() : impl_(std::make_unique<Impl>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  impl_->multi = curl_multi_init();
  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpStreamer::~HttpStreamer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  impl_->worker.join();
  curl_multi_cleanup(impl_->multi);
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
  }
  curl_multi_wakeup(impl_->multi);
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
        transfer->sink->on_finished(0, "cancelled", true);
        return;
      }
    }
    impl_->to_cancel.push_back(id);
  }
  curl_multi_wakeup(impl_->multi);
}

}  // namespace sidecar::providers
