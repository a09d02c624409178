#include "init_commands.hpp"

namespace velmora::init {

namespace {

fw::Result<ServerReadyData> server_ready(const ServerReadyState& state) {
  try {
    return state.data.get();
  } catch (const std::future_error&) {
    return fw::fail(std::string(kSidecarDataError));
  }
}

boost::asio::awaitable<void> stream_init_steps(const PhaseReader& state_reader,
                                               const fw::ChannelSender& events) {
  PhaseReader reader = state_reader;
  // A page that has gone makes the sends fail; the stream still runs to its end.
  InitStep step = reader.mark_seen();
  (void)events.send(serialize_init_step(step));
  while (step != InitStep::Done) {
    if (!co_await reader.changed()) co_return;
    step = reader.mark_seen();
    (void)events.send(serialize_init_step(step));
  }
}

}  // namespace

fw::Result<ServerConfig> get_server_config(const ServerReadyState& state) {
  auto data = server_ready(state);
  if (!data) return data.error();
  return server_config_from(*data);
}

boost::asio::awaitable<fw::Result<ServerReadyData>> await_initialization(
    const ServerReadyState& state, const InitState& init_state, const fw::ChannelSender& events) {
  // The connection data is there from the start; the phases decide when the call answers.
  auto ready = server_ready(state);
  co_await stream_init_steps(init_state.reader, events);
  co_return ready;
}

}  // namespace velmora::init
