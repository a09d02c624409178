// The open terminals by id. A terminal belongs to whoever created it (the desktop or one paired
// device), takes one client, and ends when that client leaves, when none comes within 30
// seconds, when it is deleted, and with the registry.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "terminal/pty.hpp"

namespace sidecar::terminal {

namespace asio = boost::asio;

struct Terminal {
  std::string id;
  std::string owner;
  std::string title;
  std::filesystem::path cwd;
  std::unique_ptr<Pty> pty;
};

class Terminals {
 public:
  explicit Terminals(std::chrono::milliseconds claim_limit = std::chrono::seconds(30))
      : claim_limit_(claim_limit) {}
  ~Terminals();  // ends every terminal

  struct Options {
    std::string owner;
    std::string title;
    std::filesystem::path cwd;
    std::vector<std::string> env;
  };
  // Starts the user's login shell; the terminal ends unless a client claims it in time.
  std::variant<std::shared_ptr<const Terminal>, std::string> create(
      const asio::any_io_executor& executor, Options options);

  enum class Claim { Claimed, Unknown, Taken };
  // Makes the caller the terminal's one client; `on_end` is called (from any thread) when the
  // terminal ends while it is connected.
  Claim claim(const std::string& id, const std::string& owner, std::function<void()> on_end,
              std::shared_ptr<const Terminal>* terminal);

  bool resize(const std::string& id, const std::string& owner, Size size);
  // Ends the terminal; false when there is none of that id and owner.
  bool end(const std::string& id, const std::string& owner);
  void end_owned_by(const std::string& owner);
  void end_all();

 private:
  struct Entry {
    std::shared_ptr<Terminal> terminal;
    bool claimed = false;
    std::function<void()> on_end;
  };
  std::shared_ptr<Entry> find(const std::string& id, const std::string& owner);
  // Takes the entries out under the lock and ends them outside it.
  static void finish(const std::vector<std::shared_ptr<Entry>>& ended);

  const std::chrono::milliseconds claim_limit_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace sidecar::terminal
