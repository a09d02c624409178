// Errors as values: every fallible call answers a Result holding either its value or an
// Error with the text the caller shows or logs.
#pragma once

#include <boost/system/result.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::fw {

class Error;
Error fail(std::string message);

// Built only through fail() and with_cause(), so that a Result<T> never mistakes a value
// convertible to text (a path, a string) for an error.
class Error {
 public:
  Error() = default;
  std::string message;

  // "message: cause", the form every start-up and command error takes when it wraps another.
  static Error with_cause(std::string_view message, std::string_view cause) {
    std::string text(message);
    if (!cause.empty()) {
      text += ": ";
      text += cause;
    }
    return Error(std::move(text));
  }

 private:
  explicit Error(std::string text) : message(std::move(text)) {}
  friend Error fail(std::string message);
};

inline Error fail(std::string message) {
  return Error(std::move(message));
}

// Found by argument-dependent lookup when value() is called on a failed Result.
[[noreturn]] inline void throw_exception_from_error(const Error& error,
                                                    const boost::source_location&) {
  throw std::runtime_error(error.message);
}

template <class T = void>
using Result = boost::system::result<T, Error>;

}  // namespace velmora::fw
