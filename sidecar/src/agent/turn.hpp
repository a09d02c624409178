// One model turn's provider transfer, as the run sees it: text as it arrives, then the tool
// calls, the usage and how the transfer ended. Filled on the transfer worker's thread; read
// by the run's coroutine, which the `wake` channel rouses.
#pragma once

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "providers/chat.hpp"
#include "providers/http_stream.hpp"

namespace sidecar::agent {

using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

class TurnStream final : public providers::TransferSink {
 public:
  TurnStream(std::shared_ptr<Wake> wake, providers::Protocol protocol);

  void on_data(long status, std::string_view bytes) override;
  void on_finished(long status, const std::string& transport_error, bool cancelled) override;

  struct Progress {
    std::string text;  // arrived since the last call
    bool finished = false;
  };
  Progress take();
  bool finished();

  // Once finished:
  struct Outcome {
    std::string text;
    std::vector<providers::ToolCall> tool_calls;
    providers::Usage usage;
    std::optional<std::string> error;
    long status = 0;  // the provider's HTTP status; 0 when none came
  };
  Outcome outcome();

 private:
  std::shared_ptr<Wake> wake_;
  std::mutex mutex_;
  std::unique_ptr<providers::ReplyDecoder> decoder_;
  providers::SseSplitter splitter_;
  std::string pending_;
  std::string full_;
  std::string error_body_;
  std::optional<std::string> error_;
  bool finished_ = false;
  long status_ = 0;
};

}  // namespace sidecar::agent
