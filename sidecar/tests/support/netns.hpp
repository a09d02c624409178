// A network namespace of the test's own, entered by the calling thread (and so by the programs
// it starts): loopback up and a veth pair holding the given addresses, as a machine on a
// private network has. Leaving it returns the thread to the namespace it came from.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace sidecar::testing {

class NetworkNamespace {
 public:
  // The namespace entered, or why it cannot be made on this machine.
  static std::variant<std::unique_ptr<NetworkNamespace>, std::string> enter(
      const std::vector<std::string>& addresses);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;

 private:
  explicit NetworkNamespace(int origin) : origin_(origin) {}
  int origin_;
};

}  // namespace sidecar::testing
