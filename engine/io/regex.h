// Fixed patterns of the Markdown and HTML code: compiled once, on first use,
// and shared read-only by every thread. A fixed pattern that does not compile
// is a programming error.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string_view>

namespace plumwick::io {

// Compiles `pattern` (UTF-8, leftmost-first); panics when it does not compile.
const RE2& compile_fixed(std::string_view pattern, bool case_insensitive = false);
// Builds a pattern for one use (closing fences); panics when it does not compile.
std::unique_ptr<RE2> compile_once(std::string_view pattern);

// True when `re` matches at the start of `text` (anchored at the start, not
// at the end).
// `groups` receives the whole match and then each group, as views into `text`.
bool match_prefix(const RE2& re, std::string_view text, std::string_view* groups = nullptr,
                  int ngroups = 0);
// Unanchored search from byte `pos`; fills `groups` like `match_prefix`.
bool search_from(const RE2& re, std::string_view text, size_t pos, std::string_view* groups,
                 int ngroups);
// Anchored at both ends.
bool match_full(const RE2& re, std::string_view text, std::string_view* groups = nullptr,
                int ngroups = 0);

}  // namespace plumwick::io

// A function-local compiled pattern: `PW_RE("^a+")` yields a `const RE2&`
// built once, thread-safely, the first time the line runs.
#define PW_RE(pattern)                                                          \
  ([]() -> const RE2& {                                                         \
    static const RE2& pw_re_ = ::plumwick::io::compile_fixed(pattern);          \
    return pw_re_;                                                              \
  }())
