/*
 * Builds RE2 patterns with one shared set of options and runs them. The three public matchers
 * differ only in the start position and anchoring they pass to one common routine. Fixed patterns
 * are never freed, so references to them stay valid, while a pattern compiled for one use belongs
 * to the caller.
 */
#include "engine/io/regex.h"

#include <string>

#include "common/panic.h"

namespace plumwick::io {

namespace {
RE2::Options options(bool ci) {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  o.set_case_sensitive(!ci);
  o.set_max_mem(64 << 20);
  return o;
}
}  // namespace

const RE2& compile_fixed(std::string_view pattern, bool case_insensitive) {
  auto* re = new RE2(pattern, options(case_insensitive));  // lives for the process
  if (!re->ok()) panic("pattern does not compile: " + std::string(pattern) + ": " + re->error());
  return *re;
}

std::unique_ptr<RE2> compile_once(std::string_view pattern) {
  auto re = std::make_unique<RE2>(pattern, options(false));
  if (!re->ok()) panic("pattern does not compile: " + std::string(pattern) + ": " + re->error());
  return re;
}

namespace {
bool run(const RE2& re, std::string_view text, size_t pos, RE2::Anchor anchor, std::string_view* groups,
         int ngroups) {
  re2::StringPiece pieces[16];
  // Has to come before the match, which writes ngroups entries into the fixed array.
  if (ngroups > 16) panic("too many groups");
  re2::StringPiece sp(text.data(), text.size());
  // The whole text is passed along with pos instead of a cut-off piece, so "^" does not match at a
  // pos in the middle.
  if (!re.Match(sp, pos, text.size(), anchor, pieces, ngroups)) return false;
  // A group that took no part in the match has null data and becomes an empty view.
  for (int k = 0; k < ngroups; ++k)
    groups[k] = pieces[k].data() ? std::string_view(pieces[k].data(), pieces[k].size()) : std::string_view();
  return true;
}
}  // namespace

bool match_prefix(const RE2& re, std::string_view text, std::string_view* groups, int ngroups) {
  return run(re, text, 0, RE2::ANCHOR_START, groups, ngroups);
}

bool search_from(const RE2& re, std::string_view text, size_t pos, std::string_view* groups, int ngroups) {
  return run(re, text, pos, RE2::UNANCHORED, groups, ngroups);
}

bool match_full(const RE2& re, std::string_view text, std::string_view* groups, int ngroups) {
  return run(re, text, 0, RE2::ANCHOR_BOTH, groups, ngroups);
}

}  // namespace plumwick::io
