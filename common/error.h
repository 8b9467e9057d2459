// The error convention every module keeps at its boundaries.
//
// Fallible calls return `Result<T>` (a `std::expected<T, Error>` that must not
// be dropped); an `Error` carries a message for people and, where the interface
// sees it, a snake_case code. `PW_TRY` unwraps a result or returns its error
// from the enclosing function, which keeps call sites flat.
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

// A `std::expected<T, E>` marked [[nodiscard]], so an ignored error does
// not compile silently. It is everything `std::expected` is and converts from
// one (the monadic operations return the plain type). `Result` is the one
// with the project's `Error`; modules with error kinds of their own
// (cryptography, the suite link) use it with theirs.
template <class T, class E>
class [[nodiscard]] Checked : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  Checked() = default;
  Checked(const Base& other) : Base(other) {}  // NOLINT: implicit on purpose
  Checked(Base&& other) : Base(std::move(other)) {}  // NOLINT: implicit on purpose

  // Compares as the plain types do (the base's value comparison would take a
  // whole Checked for a value).
  template <class U>
  friend bool operator==(const Checked& a, const Checked<U, E>& b) {
    return static_cast<const Base&>(a) == static_cast<const typename Checked<U, E>::Base&>(b);
  }
};

template <class T>
using Result = Checked<T, Error>;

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
