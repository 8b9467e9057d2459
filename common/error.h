// The error convention every module keeps at its boundaries.
//
// Fallible calls return `Result<T>` (a `std::expected<T, Error>`); an `Error`
// carries a message for people and, where the interface sees it, a snake_case
// code. `PW_TRY` unwraps a result or returns its error from the enclosing
// function, which keeps call sites flat.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace plumwick {

struct Error {
  std::string message;
  // snake_case ("bad_request", "not_found"...); empty for a plain text error,
  // which the interface shows with the code "error".
  std::string code;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string c, std::string msg) : message(std::move(msg)), code(std::move(c)) {}

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> err(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> err_code(std::string code, std::string message) {
  return std::unexpected<Error>(Error(std::move(code), std::move(message)));
}

}  // namespace plumwick

// Evaluates `expr` (a std::expected); on error returns the error from the
// enclosing function, otherwise yields the value (nothing for expected<void>).
#define PW_TRY(expr)                                                      \
  ({                                                                      \
    auto&& pw_try_result_ = (expr);                                       \
    if (!pw_try_result_) [[unlikely]]                                     \
      return std::unexpected(std::move(pw_try_result_).error());          \
    std::move(pw_try_result_).value();                                    \
  })
