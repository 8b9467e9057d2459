// One fuzz target: an entry point that takes any bytes.
//
// `PLUMWICK_FUZZ_TARGET(name) { ... }` defines the body, which receives the
// input as `data`. Built with libFuzzer the body becomes the process's
// `LLVMFuzzerTestOneInput`; in the normal build it is registered by name, and
// `fuzz_replay` runs it over every file of the target's seed corpus.
// `PW_FUZZ_CHECK` states what must hold beyond not crashing: a failed check
// prints what broke and aborts, which both libFuzzer and the replay report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plumwick::fuzz {

using Entry = void (*)(std::string_view data);

// Records `entry` under `name` for the replay; always true.
bool register_target(const char* name, Entry entry);
// Looks a registered target up; nullptr when there is none.
Entry find_target(std::string_view name);

[[noreturn]] void fail(const char* condition, const char* what, const char* file, int line);

}  // namespace plumwick::fuzz

#define PW_FUZZ_CHECK(cond, what)                                             \
  do {                                                                        \
    if (!(cond)) ::plumwick::fuzz::fail(#cond, what, __FILE__, __LINE__);     \
  } while (0)

#ifdef PLUMWICK_LIBFUZZER
#define PLUMWICK_FUZZ_TARGET(name)                                                      \
  static void pw_fuzz_##name(std::string_view data);                                    \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {  \
    pw_fuzz_##name(std::string_view(reinterpret_cast<const char*>(bytes), size));       \
    return 0;                                                                           \
  }                                                                                     \
  static void pw_fuzz_##name(std::string_view data)
#else
#define PLUMWICK_FUZZ_TARGET(name)                                                      \
  static void pw_fuzz_##name(std::string_view data);                                    \
  [[maybe_unused]] static const bool pw_fuzz_registered_##name =                        \
      ::plumwick::fuzz::register_target(#name, pw_fuzz_##name);                         \
  static void pw_fuzz_##name(std::string_view data)
#endif
