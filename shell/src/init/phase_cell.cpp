/*
 * Carries the current start-up step from counted publishers to coroutines that wait for a change.
 * Value, version, publisher count and wake-up event all sit behind the cell's mutex, and events
 * are set after it is released. A reader alternates mark_seen() and changed(); steps published in
 * between collapse into the latest one.
 */
#include "phase_cell.hpp"

namespace velmora::init {

std::pair<PhasePublisher, PhaseReader> PhaseCell::create() {
  auto cell = std::make_shared<PhaseCell>();
  return {PhasePublisher(cell), PhaseReader(cell, 0)};
}

void PhaseCell::publish(InitStep step) {
  std::shared_ptr<server::AsyncEvent> woken;
  {
    std::lock_guard lock(mutex_);
    value_ = step;
    ++version_;
    woken = std::exchange(changed_, server::AsyncEvent::make());
  }
  woken->set();
}

void PhaseCell::publisher_added() {
  std::lock_guard lock(mutex_);
  ++publishers_;
}

void PhaseCell::publisher_gone() {
  std::shared_ptr<server::AsyncEvent> woken;
  {
    std::lock_guard lock(mutex_);
    if (--publishers_ > 0) return;
    woken = changed_;
  }
  woken->set();
}

PhasePublisher::PhasePublisher(std::shared_ptr<PhaseCell> cell) : cell_(std::move(cell)) {
  cell_->publisher_added();
}

PhasePublisher::PhasePublisher(const PhasePublisher& other) : cell_(other.cell_) {
  if (cell_) cell_->publisher_added();
}

PhasePublisher::~PhasePublisher() {
  release();
}

void PhasePublisher::release() {
  // Moving the pointer out first makes a second release(), or the destructor after one, do
  // nothing, so a publisher is counted down once.
  if (auto cell = std::move(cell_)) cell->publisher_gone();
}

void PhasePublisher::publish(InitStep step) const {
  if (cell_) cell_->publish(step);
}

InitStep PhaseReader::current() const {
  std::lock_guard lock(cell_->mutex_);
  return cell_->value_;
}

InitStep PhaseReader::mark_seen() {
  std::lock_guard lock(cell_->mutex_);
  seen_ = cell_->version_;
  return cell_->value_;
}

boost::asio::awaitable<bool> PhaseReader::changed() {
  for (;;) {
    std::shared_ptr<server::AsyncEvent> next;
    {
      std::lock_guard lock(cell_->mutex_);
      if (cell_->version_ != seen_) co_return true;
      if (cell_->publishers_ == 0) co_return false;
      // Taken under the same lock as the two checks: a publication after the unlock sets this very
      // event, so no wake-up falls between check and wait.
      next = cell_->changed_;
    }
    co_await next->wait();
  }
}

}  // namespace velmora::init
