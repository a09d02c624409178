// The log file's writer: a bounded line queue drained by one worker thread, so that the code
// that logs never waits for the disk.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::logging {

class FileWriter {
 public:
  // Takes ownership of `fd`. Throws std::system_error when the worker cannot start.
  FileWriter(int fd, std::size_t capacity);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Queues a line; drops it when the queue is full or the writer has stopped.
  void push(std::string line);
  // Waits until every line queued so far is in the file (or lost to a failed write).
  void flush();
  // Writes out what is queued, then stops the worker. Later pushes are dropped.
  void shutdown();

 private:
  void run();

  int fd_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable written_;
  std::deque<std::string> queue_;
  std::uint64_t queued_count_ = 0;
  std::uint64_t written_count_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace velmora::logging
