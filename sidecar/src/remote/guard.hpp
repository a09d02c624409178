// The checks of the remote-access listener: its own address in Host and Origin, the paired
// devices' credentials, and the page files that a device needs before it has paired.
#pragma once

#include <memory>

#include "http/guard.hpp"
#include "remote/access.hpp"

namespace sidecar::remote {

// Requests of the page and of pairing, answered without credentials.
bool is_page_request(boost::beast::http::verb method, std::string_view path);

class RemoteGuard final : public http::Guard {
 public:
  explicit RemoteGuard(std::shared_ptr<Run> run) : run_(std::move(run)) {}
  // The page and its requests learn of refused credentials from the 401 itself, and pair again.
  bool sends_challenge() const override { return false; }

 protected:
  bool host_allowed(std::string_view host) const override;
  bool origin_allowed(std::string_view origin) const override;
  std::optional<std::string> principal_of(std::string_view token) const override;
  bool is_public(const boost::beast::http::request_header<>& head) const override;

 private:
  std::shared_ptr<Run> run_;
};

}  // namespace sidecar::remote
