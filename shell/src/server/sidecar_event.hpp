// One item of the sidecar's event stream, as its readers and its exit watcher produce it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::server {

// The exit data: the status when the child exited, the signal when it was killed.
struct TerminatedPayload {
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;

  bool operator==(const TerminatedPayload&) const = default;
};

struct SidecarEvent {
  enum class Kind { Stdout, Stderr, Error, Terminated };

  Kind kind = Kind::Stdout;
  std::string text;              // the line (Stdout, Stderr) or the error description (Error)
  TerminatedPayload terminated;  // Terminated only

  static SidecarEvent out(std::string line) { return {Kind::Stdout, std::move(line), {}}; }
  static SidecarEvent err(std::string line) { return {Kind::Stderr, std::move(line), {}}; }
  static SidecarEvent error(std::string text) { return {Kind::Error, std::move(text), {}}; }
  static SidecarEvent exited(TerminatedPayload payload) { return {Kind::Terminated, {}, payload}; }

  bool operator==(const SidecarEvent&) const = default;
};

}  // namespace velmora::server
