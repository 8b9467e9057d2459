// Link syntax: bracket matching, the link scanner and backslash unescaping,
// plus the per-text indexes that keep these searches linear.
#include <algorithm>
#include <limits>

#include "engine/io/inline_scan.h"

namespace plumwick::io::inline_md {

namespace detail {

// Fills the UTF-8 copy and the byte offset of each character on first use. A built table has at
// least the final end offset, even for empty text, so a non-empty offsets_ means the work is done.
void TextIndex::build_utf8() const {
  if (!offsets_.empty()) return;
  utf8_.reserve(chars_.size());
  offsets_.reserve(chars_.size() + 1);
  for (char32_t c : chars_) {
    offsets_.push_back(utf8_.size());
    utf::append(utf8_, c);
  }
  // The extra offset marks the end of the text, so utf8(a, b) also works when b equals the number
  // of characters.
  offsets_.push_back(utf8_.size());
}

TextIndex::TextIndex(Chars chars) : chars_(std::move(chars)) {
  for (size_t i = 0; i < chars_.size();) {
    if (chars_[i] != U'`') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < chars_.size() && chars_[j] == U'`') ++j;
    // Runs are filed under their full length with ascending starts, which the binary search in
    // backtick_closer relies on. For "a``b`" length 2 holds position 1 and length 1 holds position
    // 4.
    runs_by_length_[j - i].push_back(i);
    i = j;
  }
}

std::optional<size_t> TextIndex::backtick_closer(size_t from, size_t n, size_t end) const {
  auto it = runs_by_length_.find(n);
  if (it == runs_by_length_.end()) return std::nullopt;
  auto pos = std::lower_bound(it->second.begin(), it->second.end(), from);
  // A closer must fit wholly before end; a run that would reach past it counts as no closer.
  if (pos == it->second.end() || *pos + n > end) return std::nullopt;
  return *pos;
}

// The table is filled from right to left on the first call, and each entry holds the nearest ">"
// at or after its position, or the text size if there is none. For "a>b" the entries are 1, 1, 3,
// 3.
size_t TextIndex::next_gt(size_t from) const {
  if (next_gt_.empty()) {
    next_gt_.resize(chars_.size() + 1);
    uint32_t next = static_cast<uint32_t>(chars_.size());
    next_gt_[chars_.size()] = next;
    for (size_t k = chars_.size(); k-- > 0;) {
      if (chars_[k] == U'>') next = static_cast<uint32_t>(k);
      next_gt_[k] = next;
    }
  }
  return next_gt_[std::min(from, chars_.size())];
}

std::string_view TextIndex::utf8(size_t a, size_t b) const {
  build_utf8();
  return std::string_view(utf8_).substr(offsets_[a], offsets_[b] - offsets_[a]);
}

size_t TextIndex::chars_in_bytes(size_t a, size_t bytes) const {
  build_utf8();
  size_t target = offsets_[a] + bytes;
  // The search rounds a partly covered character up: one byte of a two-byte character counts as
  // one character.
  auto it = std::lower_bound(offsets_.begin() + static_cast<ptrdiff_t>(a), offsets_.end(), target);
  return static_cast<size_t>(it - offsets_.begin()) - a;
}

BracketIndex::BracketIndex(const TextIndex& text, size_t start, size_t end)
    : text_(text), start_(start), end_(end), budget_(8 * (end - start) + 4096) {}

void BracketIndex::pass(size_t from) {
  std::vector<size_t> open;
  size_t k = from;
  // The flag is still false during the first pass, because closing() sets it afterwards. That pass
  // is therefore not charged, while later passes share one budget of steps that is never refilled.
  const bool limited = first_pass_done_;
  while (k < end_) {
    if (limited) {
      if (budget_ == 0) break;
      --budget_;
    }
    char32_t c = text_.at(k);
    if (c == U'[') {
      open.push_back(k);
      ++k;
    } else if (c == U']') {
      if (!open.empty()) {
        // The stack top is the innermost open bracket, so in "[a[b]c]" position 2 is paired with 4
        // and then position 0 with 6.
        answer_[open.back() - start_] = static_cast<int32_t>(k);
        open.pop_back();
      }
      ++k;
    } else if (c == U'\\') {
      // Steps over the escaped character too, so "\]" closes nothing and "\[" opens nothing.
      k += 2;
    } else if (c == U'`') {
      size_t n = 0;
      while (k + n < end_ && text_.at(k + n) == U'`') ++n;
      if (k + n >= end_) break;  // the run reaches the end: nothing still open closes
      if (auto closer = text_.backtick_closer(k + n, n, end_)) {
        // Jumps past the whole code span, so brackets inside it take no part in the matching.
        // Without a closer the backticks are plain text and the scan goes on after them.
        k = *closer + n;
      } else {
        k += n;
      }
    } else {
      ++k;
    }
  }
  // Brackets still open get -1, including those left over when the budget ran out, so they are not
  // scanned for again.
  for (size_t o : open) answer_[o - start_] = -1;
}

// Answers from a table that the first call fills for the whole range. An entry is -2 while a
// bracket has not been visited, -1 when it has no closer, and otherwise the position of the
// closer.
std::optional<size_t> BracketIndex::closing(size_t open) {
  if (!first_pass_done_) {
    answer_.assign(end_ - start_, -2);
    pass(start_);
    first_pass_done_ = true;
  }
  if (open < start_ || open >= end_) return std::nullopt;
  if (answer_[open - start_] == -2) {
    // A start the range's own pass stepped over (it lies after a construct
    // the parser consumed whole). Scan from it, within the budget.
    if (budget_ == 0) return std::nullopt;
    pass(open);
    // The entry is still -2 when the character at open is not "[".
    if (answer_[open - start_] == -2) return std::nullopt;
  }
  auto a = answer_[open - start_];
  if (a < 0) return std::nullopt;
  return static_cast<size_t>(a);
}

bool BracketIndex::title_known_unclosed(char32_t closer, size_t from) const {
  int slot = closer == U'"' ? 0 : closer == U'\'' ? 1 : 2;
  // After a failed search from position 40, a start at 40 or later with the same closer is
  // answered here without another scan.
  return from >= title_unclosed_[slot];
}

void BracketIndex::note_title_unclosed(char32_t closer, size_t from) {
  int slot = closer == U'"' ? 0 : closer == U'\'' ? 1 : 2;
  title_unclosed_[slot] = std::min(title_unclosed_[slot], from);
}

// Reads label, destination and optional title in that order, moving k forward, and returns none as
// soon as one part does not fit. Positions count characters, not bytes, and range_end is
// exclusive.
std::optional<LinkParts> scan_link(const TextIndex& t, BracketIndex& brackets, size_t i,
                                   size_t range_end) {
  auto h_opt = brackets.closing(i);
  if (!h_opt) return std::nullopt;
  size_t h = *h_opt;
  if (h + 1 >= range_end || t.at(h + 1) != U'(') return std::nullopt;
  size_t k = h + 2;
  while (k < range_end && t.at(k) == U' ') ++k;

  LinkParts parts;
  if (k < range_end && t.at(k) == U'<') {
    size_t j = k + 1;
    while (j < t.size()) {
      char32_t c = t.at(j);
      if (c == U'>') break;
      if (c == U'<' || c == U'\n') return std::nullopt;
      ++j;
    }
    // The loop above may run past the range, so a ">" found beyond range_end is turned down here.
    if (j >= t.size() || j >= range_end) return std::nullopt;
    parts.dest = unescape_punctuation(chars_to_string(t.chars(), k + 1, j));
    k = j + 1;
  } else {
    // Counts nested parentheses so that a balanced pair belongs to the destination: "a(b)c)" gives
    // "a(b)c", and the last ")" is left for the final check.
    int depth = 0;
    size_t j = k;
    while (j < range_end) {
      char32_t c = t.at(j);
      if (c == U' ' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) break;
      // An escaped parenthesis is stepped over here and so never changes the depth.
      if (c == U'\\' && j + 1 < range_end && is_ascii_punctuation(t.at(j + 1))) {
        j += 2;
        continue;
      }
      if (c == U'(') {
        if (++depth > kMaxDestinationParens) return std::nullopt;
      } else if (c == U')') {
        if (depth == 0) break;
        --depth;
      }
      ++j;
    }
    if (depth > 0) return std::nullopt;
    parts.dest = unescape_punctuation(chars_to_string(t.chars(), k, j));
    k = j;
  }

  size_t before_spaces = k;
  while (k < range_end && t.at(k) == U' ') ++k;
  // A title needs at least one space before it, hence the comparison with before_spaces.
  if (k > before_spaces && k < range_end &&
      (t.at(k) == U'"' || t.at(k) == U'\'' || t.at(k) == U'(')) {
    char32_t close = t.at(k) == U'(' ? U')' : t.at(k);
    size_t j = k + 1;
    if (brackets.title_known_unclosed(close, j)) return std::nullopt;
    while (j < range_end && t.at(j) != close) j += t.at(j) == U'\\' ? 2 : 1;
    // Stepping over a backslash pair can carry j one past range_end, so the test is not for
    // equality.
    if (j >= range_end) {
      brackets.note_title_unclosed(close, k + 1);
      return std::nullopt;
    }
    parts.title = unescape_punctuation(chars_to_string(t.chars(), k + 1, j));
    k = j + 1;
    while (k < range_end && t.at(k) == U' ') ++k;
  }
  // Whatever was read, the next character must be the closing ")"; trailing text after a title
  // makes the whole link fail.
  if (k >= range_end || t.at(k) != U')') return std::nullopt;
  parts.label = chars_to_string(t.chars(), i + 1, h);
  parts.label_start = i + 1;
  parts.label_end = h;
  parts.end = k + 1;
  return parts;
}

}  // namespace detail

std::optional<LinkParts> scan_link(const Chars& chars, size_t i, size_t range_end) {
  detail::TextIndex t(chars);
  // The end is clamped to the text size, because the bracket scan reads characters up to end_
  // without a check of its own.
  detail::BracketIndex b(t, 0, std::min(range_end, chars.size()));
  if (i >= chars.size() || chars[i] != U'[') return std::nullopt;
  return detail::scan_link(t, b, i, std::min(range_end, chars.size()));
}

std::optional<size_t> find_closing_bracket(const Chars& chars, size_t i, size_t range_end) {
  detail::TextIndex t(chars);
  detail::BracketIndex b(t, 0, std::min(range_end, chars.size()));
  if (i >= chars.size() || chars[i] != U'[') return std::nullopt;
  return b.closing(i);
}

std::string unescape_punctuation(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t k = 0; k < text.size(); ++k) {
    // Working on bytes is sound because UTF-8 bytes of non-ASCII characters are 0x80 or above.
    // "a\*b\c" becomes "a*b\c", and a backslash at the very end stays.
    if (text[k] == '\\' && k + 1 < text.size() &&
        is_ascii_punctuation(static_cast<unsigned char>(text[k + 1]))) {
      out.push_back(text[k + 1]);
      ++k;
    } else {
      out.push_back(text[k]);
    }
  }
  return out;
}

std::string chars_to_string(const Chars& chars, size_t start, size_t end) {
  return chars_to_utf8(chars.data() + start, chars.data() + end);
}

}  // namespace plumwick::io::inline_md
