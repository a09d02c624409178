// OAuth sign-ins of providers: an authorization code flow with PKCE (S256) and a random state
// that is used once and expires. "auto" methods receive the redirect themselves, on 127.0.0.1
// only, once; "code" methods take the code the user pastes. Completing a sign-in exchanges the
// code at the token endpoint and stores the tokens; it succeeds only once they are stored.
// Everything runs on one strand of the service's own.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "oauth/config.hpp"
#include "oauth/tokens.hpp"
#include "providers/http_stream.hpp"

namespace sidecar::oauth {

class SignIns {
 public:
  SignIns(providers::HttpStreamer& streamer, TokenStore& tokens,
          const boost::asio::any_io_executor& executor);
  ~SignIns();

  // {url, method: "auto" | "code", instructions}. `method` is the position in the provider's
  // list of GET /provider/auth. Throws http::HttpError for a refusal.
  boost::asio::awaitable<json> authorize(json config, std::string provider_id, std::int64_t method,
                                         json inputs);
  // Exchanges the code and stores the tokens. Throws http::HttpError: 400 for a sign-in that
  // is not pending, expired, or refused by the provider; 502 when the provider fails.
  boost::asio::awaitable<void> complete(std::string provider_id, std::int64_t method,
                                        std::optional<std::string> code);
  // Renews each stored sign-in shortly before its access token expires, with its refresh
  // token and the method `config()` names (the stored configuration with the file's methods),
  // until stop(). A sign-in that cannot be renewed runs out; the models then say so.
  void start_refreshing(std::function<json()> config);
  // Renews the provider's stored sign-in now; false when there is none or it cannot be.
  boost::asio::awaitable<bool> renew(std::string provider_id);
  // Closes every redirect listener and ends the renewals.
  void stop();

 private:
  struct Flow;
  boost::asio::awaitable<json> do_authorize(json config, std::string provider_id,
                                            std::int64_t method, json inputs);
  boost::asio::awaitable<void> do_complete(std::string provider_id, std::int64_t method,
                                           std::optional<std::string> code);
  boost::asio::awaitable<void> listen(std::shared_ptr<Flow> flow);
  boost::asio::awaitable<void> exchange(const Flow& flow, const std::string& code);
  void drop(const std::string& key);
  boost::asio::awaitable<void> refresh_loop();
  boost::asio::awaitable<bool> do_renew(std::string provider_id);
  // Throws std::runtime_error with the reason when the sign-in cannot be renewed.
  boost::asio::awaitable<void> refresh(const json& config, const std::string& provider_id,
                                       const Tokens& tokens);

  providers::HttpStreamer& streamer_;
  TokenStore& tokens_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::map<std::string, std::shared_ptr<Flow>> flows_;  // by provider and method position
  std::function<json()> config_;
  std::unique_ptr<boost::asio::steady_timer> refresh_timer_;
  // The refresh token a provider refused, so that it is not offered again and again.
  std::map<std::string, std::string> refused_refresh_;
  bool stopping_ = false;
};

}  // namespace sidecar::oauth
