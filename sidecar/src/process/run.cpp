/*
 * Starts a program through Child and gathers its output and exit status into one RunResult.
 * Draining both outputs, feeding input and awaiting the exit run concurrently, because a program
 * blocked on a full pipe would not exit. With a time limit this work races a timer; if the timer
 * wins, the group is killed and reaped before the result is returned. A failed start is reported
 * in the result, while a cancellation leaves as an exception.
 */
#include "process/run.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <variant>

#include "app/as_tuple.hpp"

namespace sidecar::process {
namespace {

using namespace asio::experimental::awaitable_operators;

// Reads a pipe to its end, keeping up to `limit` bytes; the rest is read and dropped so that
// the program never blocks on a full pipe.
asio::awaitable<void> drain(asio::posix::stream_descriptor& pipe, std::string& into,
                            bool& truncated, std::size_t limit) {
  std::array<char, 16384> buffer;
  while (true) {
    auto [error, n] = co_await pipe.async_read_some(asio::buffer(buffer), kTuple);
    // With a limit of 10 and 8 bytes kept, a read of 5 leaves room for 2: two are appended and
    // `truncated` is set. Filling the limit exactly does not set it.
    std::size_t room = limit > into.size() ? limit - into.size() : 0;
    into.append(buffer.data(), std::min(n, room));
    if (n > room) truncated = true;
    // Errors arrive as values here, so a cancellation has to be turned back into an exception;
    // other errors, end of file included, simply finish the pipe.
    if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
    if (error) co_return;
  }
}

asio::awaitable<void> feed(Child& child, const std::optional<std::string>& input) {
  if (!input) co_return;
  // A program that does not read its input ends the write with a broken pipe; that is fine.
  auto [error, n] = co_await asio::async_write(child.stdin_pipe(), asio::buffer(*input), kTuple);
  // Closing marks the end of input; a program that reads to the end would otherwise keep waiting.
  child.close_stdin();
  if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<RunResult> run(RunOptions options) {
  RunResult result;
  options.spawn.pipe_stdin = options.input.has_value();
  auto spawned = Child::spawn(co_await asio::this_coro::executor, options.spawn);
  if (auto* error = std::get_if<SpawnError>(&spawned)) {
    result.not_found = error->not_found;
    result.exit_code = error->not_found ? 127 : 126;
    result.spawn_error = error->message;
    co_return result;
  }
  auto child = std::move(std::get<std::unique_ptr<Child>>(spawned));

  std::optional<ExitStatus> status;
  auto work = [&]() -> asio::awaitable<void> {
    auto ended = [&]() -> asio::awaitable<void> { status = co_await child->wait(); };
    // wait() kills what is left of the group once the program ends, so the drains reach end of
    // file even if a background process inherited the pipes.
    co_await (drain(child->stdout_pipe(), result.out, result.out_truncated, options.output_limit) &&
              drain(child->stderr_pipe(), result.err, result.err_truncated, options.output_limit) &&
              feed(*child, options.input) && ended());
  };
  try {
    if (options.timeout.count() > 0) {
      auto first = co_await (work() || sleep_for(options.timeout));
      // Index 1 means the timer finished first and the work was cancelled; output collected so far
      // stays in `result`.
      if (first.index() == 1) {
        result.timed_out = true;
        child->kill();
        status = co_await child->wait();
      }
    } else {
      co_await work();
    }
  } catch (...) {
    // An abort: the group goes at once; the destructor reaps it.
    child->kill();
    throw;
  }
  if (status) {
    result.exit_code = status->code;
    result.signal = status->signal;
  }
  co_return result;
}

}  // namespace sidecar::process
