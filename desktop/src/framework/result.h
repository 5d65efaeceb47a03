// The desktop program's failure value: one plain text meant to be shown or logged as it stands, which
// is also what a failed command answers. Expected failures travel as values in Result; exceptions are
// kept for bugs.
#pragma once

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace velmora {

struct Error {
  // Built through MakeError only: a plain text never converts to an Error, so a Result<std::string>
  // takes a text as its value without ambiguity.
  struct Text {
    std::string value;
  };
  Error() = default;
  explicit Error(Text text) : message(std::move(text.value)) {}

  std::string message;
};

template <class T>
using Result = boost::system::result<T, Error>;

inline Error MakeError(std::string message) { return Error(Error::Text{std::move(message)}); }

// Called by Result::value() on a failed result: taking the value of a failure is a bug.
[[noreturn]] inline void throw_exception_from_error(const Error& e, const boost::source_location&) {
  throw std::logic_error("value() of a failed result: " + e.message);
}

}  // namespace velmora
