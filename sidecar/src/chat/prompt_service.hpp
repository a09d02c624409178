// The conversation road: a prompt is stored, sent to the chosen provider, its reply streamed
// back to the client as "data: " lines and stored as the assistant message. One reply at a
// time per session; an abort ends both the client's stream and the provider request.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/types.hpp"
#include "providers/http_stream.hpp"
#include "store/repository.hpp"

namespace sidecar::chat {

class Generation;

class PromptService {
 public:
  PromptService(store::Repository& repository, providers::HttpStreamer& streamer)
      : repository_(repository), streamer_(streamer) {}

  // POST /session/:id/message
  http::asio::awaitable<http::Reply> prompt(http::Context& context);
  // True when a reply was streaming for the session.
  bool abort(const std::string& session_id);

 private:
  struct Claim;
  std::shared_ptr<Generation> claim(const std::string& session_id,
                                    std::shared_ptr<Generation> generation);
  void release(const std::string& session_id);

  store::Repository& repository_;
  providers::HttpStreamer& streamer_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Generation>> running_;
};

}  // namespace sidecar::chat
