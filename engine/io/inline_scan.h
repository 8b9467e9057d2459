// Internals of the inline parser shared by its files: the span list, the
// per-text indexes that keep the scan linear, and the cursor of one range.
#pragma once

#include <cstdint>
#include <cstddef>
#include <climits>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <re2/re2.h>

#include "engine/io/inline.h"

namespace plumwick::io::inline_md::detail {

struct TextSpan {
  Chars text;
};
struct DelimiterSpan {
  std::vector<uint8_t> opens;
  std::vector<uint8_t> closes;
  uint32_t remaining = 0;
  uint32_t length = 0;
  char32_t ch = 0;
  bool can_open = false;
  bool can_close = false;
  bool active = true;
};
struct CodeSpan {
  Chars content;
};
struct EmbedSpan {
  EmbedRef embed;
};
struct LinkSpan {
  StyledText label;
  LinkRef target;
};
struct UnderlineSpan {
  bool open = false;
};
using InlineSpan = std::variant<TextSpan, DelimiterSpan, CodeSpan, EmbedSpan, LinkSpan, UnderlineSpan>;
using SpanList = std::vector<InlineSpan>;

// Facts about the whole text, built once per parse and shared by the nested
// parses of link labels.
class TextIndex {
 public:
  explicit TextIndex(Chars chars);

  const Chars& chars() const { return chars_; }
  size_t size() const { return chars_.size(); }
  char32_t at(size_t i) const { return chars_[i]; }

  // Start of the first maximal backtick run of exactly `n` backticks that
  // starts at or after `from` and ends at or before `end`.
  std::optional<size_t> backtick_closer(size_t from, size_t n, size_t end) const;
  // Index of the first ">" at or after `from`, or size().
  size_t next_gt(size_t from) const;
  // UTF-8 of the characters [a, b) and the conversion of a byte length
  // measured from character `a` back to characters.
  std::string_view utf8(size_t a, size_t b) const;
  size_t chars_in_bytes(size_t a, size_t bytes) const;

 private:
  void build_utf8() const;
  Chars chars_;
  mutable std::string utf8_;
  mutable std::vector<size_t> offsets_;
  std::unordered_map<size_t, std::vector<size_t>> runs_by_length_;
  mutable std::vector<uint32_t> next_gt_;
};

// Bracket matches inside one range, computed by one pass over the range and
// cached; starts the first pass did not reach as a token get their own pass
// under a work budget, past which they count as unmatched.
class BracketIndex {
 public:
  BracketIndex(const TextIndex& text, size_t start, size_t end);
  std::optional<size_t> closing(size_t open);

  // Titles: a scan for `closer` from `from` that reached the end of the range
  // proves every later scan for it fails too.
  bool title_known_unclosed(char32_t closer, size_t from) const;
  void note_title_unclosed(char32_t closer, size_t from);

 private:
  void pass(size_t from);
  const TextIndex& text_;
  size_t start_, end_;
  std::vector<int32_t> answer_;  // per position: -2 unknown, -1 none, else index
  bool first_pass_done_ = false;
  size_t budget_;
  size_t title_unclosed_[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
};

struct Cursor {
  const TextIndex* text = nullptr;
  size_t start = 0, end = 0;
  bool link_refs = false;
  bool lossy = false;
  int depth = 0;
  BracketIndex brackets;

  Cursor(const TextIndex& t, size_t s, size_t e, bool refs, int d)
      : text(&t), start(s), end(e), link_refs(refs), depth(d), brackets(t, s, e) {}
};

SpanList parse_spans(Cursor& cursor);
StyledText spans_to_styled(const SpanList& spans);
void push_span(SpanList& spans, Chars& pending, InlineSpan span);

// The character-reference pattern (also used by the writer's escaping).
const RE2& entity_pattern();

// Delimiter runs.
DelimiterSpan scan_delimiter_run(const TextIndex& text, size_t i, size_t m);
void process_emphasis(SpanList& spans);

// Link scanning over an indexed text, using the range's bracket cache.
std::optional<LinkParts> scan_link(const TextIndex& text, BracketIndex& brackets, size_t i,
                                   size_t range_end);

}  // namespace plumwick::io::inline_md::detail
