// Programming errors.
//
// A broken invariant of the program itself (never bad input: input from the
// interface, a file, the server or another device is validated and answered
// with an error value) raises `Panic`, the one exception type used for this.
// Thread and task boundaries catch it, record it through the panic hook and
// reject the pending call.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace plumwick {

class Panic final : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

[[noreturn]] void panic(std::string_view message);

// Called with the message of every panic recorded at a boundary (the desktop
// shell installs one that writes the crash file).
using PanicHook = std::function<void(std::string_view message)>;
void set_panic_hook(PanicHook hook);

// Records an escaped exception through the panic hook. Boundaries call this in
// their catch blocks; returns the message recorded.
std::string record_panic(std::exception_ptr error);

}  // namespace plumwick
