/*
 * Moves log lines from the threads that push them to one worker that writes them to a descriptor.
 * A mutex guards the queue, the stop flag and two running counts, queued and written, which let a
 * flush wait for its own lines. Shutdown lets the worker drain the queue before joining it.
 */
#include "file_writer.hpp"

#include <unistd.h>

#include <cerrno>

namespace velmora::logging {

FileWriter::FileWriter(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
  worker_ = std::thread([this] { run(); });
}

FileWriter::~FileWriter() {
  shutdown();
  if (fd_ >= 0) ::close(fd_);
}

void FileWriter::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) return;
    queue_.push_back(std::move(line));
    ++queued_count_;
  }
  ready_.notify_one();
}

void FileWriter::flush() {
  std::unique_lock lock(mutex_);
  // Dropped lines were never counted, so they are not waited for; lost ones are counted by `run`,
  // so a failed write cannot block this.
  const std::uint64_t target = queued_count_;
  written_.wait(lock, [&] { return written_count_ >= target; });
}

void FileWriter::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void FileWriter::run() {
  std::deque<std::string> batch;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty() && stopping_) return;
      // `batch` is empty here, so the swap empties the queue and the slow writes run without the
      // lock.
      batch.swap(queue_);
    }
    for (const auto& line : batch) {
      std::size_t done = 0;
      while (done < line.size()) {
        ssize_t written = ::write(fd_, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;  // the line is lost; the program goes on
        done += static_cast<std::size_t>(written);
      }
    }
    {
      std::lock_guard lock(mutex_);
      written_count_ += batch.size();
    }
    written_.notify_all();
    batch.clear();
  }
}

}  // namespace velmora::logging
