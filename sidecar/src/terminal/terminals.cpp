/*
 * Keeps a mutex-guarded map of running shells and decides when each one ends: on request, together
 * with its owner's others, with the registry, or when no client has claimed it before a timer
 * fires. Each of these takes the same path: entries leave the map under the mutex, then finish()
 * kills their shells and runs their callbacks with the mutex released. Removal from the map
 * settles who ends a terminal, so two racing calls cannot both run its callback.
 */
#include "terminal/terminals.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "store/ids.hpp"

namespace sidecar::terminal {

Terminals::~Terminals() {
  end_all();
}

std::variant<std::shared_ptr<const Terminal>, std::string> Terminals::create(
    const asio::any_io_executor& executor, Options options) {
  PtyOptions pty_options{login_shell(), options.cwd, std::move(options.env), {}};
  auto started = Pty::start(pty_options);
  if (auto* error = std::get_if<std::string>(&started)) return *error;
  auto entry = std::make_shared<Entry>();
  entry->terminal = std::make_shared<Terminal>(
      Terminal{new_id("pty_"), std::move(options.owner), std::move(options.title), options.cwd,
               std::move(std::get<std::unique_ptr<Pty>>(started))});
  std::string id = entry->terminal->id;
  {
    std::lock_guard lock(mutex_);
    entries_[id] = entry;
  }
  // A terminal nobody connects to would keep its shell for ever.
  std::weak_ptr<Entry> watched = entry;
  asio::co_spawn(
      executor,
      [this, watched, limit = claim_limit_]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        co_await timer.async_wait(asio::use_awaitable);
        // While it waits, the coroutine holds only a weak pointer, so the entry of a terminal that
        // ended early is freed at once and the timer finds nothing to do.
        auto unclaimed = watched.lock();
        if (!unclaimed) co_return;
        std::vector<std::shared_ptr<Entry>> ended;
        {
          std::lock_guard lock(mutex_);
          // Looked up again under the lock, because a claim or an end may have come in while the
          // timer ran. A claimed entry stays.
          auto found = entries_.find(unclaimed->terminal->id);
          if (found == entries_.end() || found->second != unclaimed || unclaimed->claimed)
            co_return;
          ended.push_back(found->second);
          entries_.erase(found);
        }
        finish(ended);
      },
      asio::detached);
  return std::shared_ptr<const Terminal>(entry->terminal);
}

// The caller must hold mutex_. A wrong owner gets the same null as an unknown id, so claim()
// answers Unknown in both cases.
std::shared_ptr<Terminals::Entry> Terminals::find(const std::string& id, const std::string& owner) {
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second->terminal->owner != owner) return nullptr;
  return found->second;
}

Terminals::Claim Terminals::claim(const std::string& id, const std::string& owner,
                                  std::function<void()> on_end,
                                  std::shared_ptr<const Terminal>* terminal) {
  std::lock_guard lock(mutex_);
  auto entry = find(id, owner);
  if (!entry) return Claim::Unknown;
  if (entry->claimed) return Claim::Taken;
  entry->claimed = true;
  entry->on_end = std::move(on_end);
  *terminal = entry->terminal;
  return Claim::Claimed;
}

bool Terminals::resize(const std::string& id, const std::string& owner, Size size) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    entry = find(id, owner);
  }
  // The shared pointer keeps the Pty alive if another thread removes the entry after the lookup.
  return entry && entry->terminal->pty->resize(size);
}

bool Terminals::end(const std::string& id, const std::string& owner) {
  std::vector<std::shared_ptr<Entry>> ended;
  {
    std::lock_guard lock(mutex_);
    auto entry = find(id, owner);
    if (!entry) return false;
    entries_.erase(id);
    ended.push_back(std::move(entry));
  }
  finish(ended);
  return true;
}

void Terminals::end_owned_by(const std::string& owner) {
  std::vector<std::shared_ptr<Entry>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second->terminal->owner == owner) {
        ended.push_back(it->second);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  finish(ended);
}

void Terminals::end_all() {
  std::vector<std::shared_ptr<Entry>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) ended.push_back(entry);
    entries_.clear();
  }
  finish(ended);
}

void Terminals::finish(const std::vector<std::shared_ptr<Entry>>& ended) {
  // The entries must already be out of the map: claim() can then no longer reach them, so on_end
  // is read without the lock. It is empty for a terminal nobody claimed.
  for (auto& entry : ended) {
    entry->terminal->pty->end();
    if (entry->on_end) entry->on_end();
  }
}

}  // namespace sidecar::terminal
