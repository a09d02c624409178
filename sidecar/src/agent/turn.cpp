/*
 * Gathers one provider reply on the transfer's thread and hands it to a reader. Bytes pass through
 * the splitter to the decoder, and the decoded text goes both to a buffer that take() empties and
 * to a full copy for outcome(). One mutex guards the buffers, the decoder and the end state; both
 * sink callbacks change that state first and signal the wake channel after unlocking.
 */
#include "agent/turn.hpp"

namespace sidecar::agent {
namespace {

constexpr std::size_t kErrorBodyLimit = std::size_t{64} * 1024;
constexpr std::size_t kReplyLimit = 16 << 20;

}  // namespace

TurnStream::TurnStream(std::shared_ptr<Wake> wake, providers::Protocol protocol)
    : wake_(std::move(wake)), decoder_(providers::make_decoder(protocol)) {}

void TurnStream::on_data(long status, std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    // Outside 200 to 299 the body is no event stream; up to 64 KiB of it is kept for the error
    // message.
    if (status < 200 || status >= 300) {
      if (error_body_.size() < kErrorBodyLimit)
        error_body_.append(bytes.substr(0, kErrorBodyLimit - error_body_.size()));
      return;
    }
    for (const auto& event : splitter_.feed(bytes)) {
      std::string text;
      decoder_->on_event(event, text);
      if (text.empty()) continue;
      if (full_.size() + text.size() > kReplyLimit) {
        // Only the text is dropped: the loop goes on, so the decoder still sees the later events.
        if (!error_) error_ = "the reply is larger than the sidecar keeps";
        continue;
      }
      pending_ += text;
      full_ += text;
    }
  }
  wake_->try_send(boost::system::error_code{});
}

void TurnStream::on_finished(long status, const std::string& transport_error, bool cancelled) {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    status_ = status;
    // An error set by on_data stands. Status 0 skips the HTTP branch, so a failed connection is
    // told by its transport error.
    if (!cancelled && !error_) {
      if (status != 0 && (status < 200 || status >= 300)) {
        error_ = providers::provider_error_message(status, error_body_);
      } else if (!transport_error.empty()) {
        error_ =
            (full_.empty() ? "cannot reach the provider: " : "the provider connection broke: ") +
            transport_error;
      } else if (decoder_->error) {
        error_ = "the provider reported an error: " + *decoder_->error;
      }
    }
  }
  wake_->try_send(boost::system::error_code{});
}

TurnStream::Progress TurnStream::take() {
  std::lock_guard lock(mutex_);
  Progress out;
  out.text.swap(pending_);
  out.finished = finished_;
  return out;
}

bool TurnStream::finished() {
  std::lock_guard lock(mutex_);
  return finished_;
}

TurnStream::Outcome TurnStream::outcome() {
  std::lock_guard lock(mutex_);
  return Outcome{full_, decoder_->tool_calls(), decoder_->usage, error_, status_};
}

}  // namespace sidecar::agent
