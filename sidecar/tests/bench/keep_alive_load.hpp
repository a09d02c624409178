// A closed-loop load of keep-alive connections: each sends one request, reads the whole
// answer, and sends the next. A few event-loop threads drive every connection, so that the
// client leaves the processor to the server it measures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sidecar::bench {

struct LoadFigures {
  std::vector<double> latencies_ms;  // one for each answered request
  double seconds = 0;                // from the first connection to the last answer
  int failures = 0;                  // answers other than 200, and broken connections
  double p50() const;
  double p99() const;
  double rate() const {
    return seconds > 0 ? static_cast<double>(latencies_ms.size()) / seconds : 0;
  }
};

// Sends `request` (the raw bytes of one HTTP/1.1 request) over `connections` connections to
// 127.0.0.1:port, `requests_each` times on each. `cores`, a list as taskset takes it ("6-7",
// "6,7"), keeps the driver's threads on those processors, apart from the server's; empty
// leaves them where they are.
LoadFigures keep_alive_load(std::uint16_t port, const std::string& request, int connections,
                            int requests_each, const std::string& cores = {});

double percentile(std::vector<double> values, double p);

}  // namespace sidecar::bench
