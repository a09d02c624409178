// Why a task or a schedule was not made.
#pragma once

#include <stdexcept>

namespace sidecar::tasks {

struct TaskError : std::runtime_error {
  enum class Kind { BadRequest, TooMany };
  TaskError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
  Kind kind;
};

}  // namespace sidecar::tasks
