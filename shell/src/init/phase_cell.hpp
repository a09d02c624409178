// The initialisation phase: a single-value broadcast cell with a version counter. Every
// publication stores the value, raises the version and wakes every waiting reader; readers
// learn when every publisher is gone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>

#include "lib/init_records.hpp"
#include "server/async_event.hpp"

namespace velmora::init {

class PhaseCell;

// Publishers are counted: copies share the cell, and the last one to go tells the readers.
class PhasePublisher {
 public:
  explicit PhasePublisher(std::shared_ptr<PhaseCell> cell);
  PhasePublisher(const PhasePublisher& other);
  PhasePublisher(PhasePublisher&& other) noexcept = default;
  PhasePublisher& operator=(const PhasePublisher&) = delete;
  PhasePublisher& operator=(PhasePublisher&&) = delete;
  ~PhasePublisher();

  void publish(InitStep step) const;
  // Drops this publisher now, as its destruction would.
  void release();

 private:
  std::shared_ptr<PhaseCell> cell_;
};

class PhaseReader {
 public:
  explicit PhaseReader(std::shared_ptr<PhaseCell> cell, std::uint64_t seen = 0)
      : cell_(std::move(cell)), seen_(seen) {}
  // A copy starts with the version this reader has seen.
  PhaseReader(const PhaseReader&) = default;

  InitStep current() const;
  InitStep mark_seen();
  // Until a publication newer than the one seen; false when every publisher is gone and
  // nothing newer is there.
  boost::asio::awaitable<bool> changed();

 private:
  std::shared_ptr<PhaseCell> cell_;
  std::uint64_t seen_;
};

class PhaseCell : public std::enable_shared_from_this<PhaseCell> {
 public:
  PhaseCell() : changed_(server::AsyncEvent::make()) {}

  // A cell holding `ServerWaiting` at version zero, with its first publisher and a reader.
  static std::pair<PhasePublisher, PhaseReader> create();

 private:
  friend class PhasePublisher;
  friend class PhaseReader;

  void publish(InitStep step);
  void publisher_added();
  void publisher_gone();

  mutable std::mutex mutex_;
  InitStep value_ = InitStep::ServerWaiting;
  std::uint64_t version_ = 0;
  std::size_t publishers_ = 0;
  // Set, and replaced, at every publication and when the last publisher goes.
  std::shared_ptr<server::AsyncEvent> changed_;
};

}  // namespace velmora::init
