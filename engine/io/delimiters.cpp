// Emphasis and strike delimiter runs: flanking on scan, then the pairing of
// closers with earlier openers (with the rule of three for "*" and "_", and
// length-exact pairing for "~").
//
// Matching is linear: the live delimiters form a linked list from which used
// and enclosed runs are unlinked, and each class of closer remembers how far
// down a previous search already failed, so no opener is examined twice for
// the same class.
#include <array>

#include "engine/io/inline_scan.h"

namespace plumwick::io::inline_md::detail {

DelimiterSpan scan_delimiter_run(const TextIndex& t, size_t i, size_t m) {
  char32_t ch = t.at(i);
  char32_t before = i == 0 ? U' ' : t.at(i - 1);
  char32_t after = m >= t.size() ? U' ' : t.at(m);
  bool ws_before = is_md_whitespace(before), ws_after = is_md_whitespace(after);
  bool p_before = is_punctuation(before), p_after = is_punctuation(after);
  bool left = !ws_after && (!p_after || ws_before || p_before);
  bool right = !ws_before && (!p_before || ws_after || p_after);
  DelimiterSpan d;
  d.ch = ch;
  d.length = static_cast<uint32_t>(m - i);
  d.remaining = d.length;
  if (ch == U'_') {
    if (left && right) {
      d.can_open = p_before;
      d.can_close = p_after;
    } else if (left) {
      d.can_open = true;
    } else {
      d.can_close = right;
    }
  } else {
    d.can_open = left;
    d.can_close = right;
  }
  return d;
}

namespace {

// Search floors are kept per class of closer: everything that decides whether
// an opener suits a closer is the closer's character, its can_open flag and
// its length modulo 3 (for "~", its length).
int closer_class(const DelimiterSpan& c) {
  if (c.ch == U'~') return 12 + (c.remaining >= 2 ? 1 : 0);
  return (c.ch == U'*' ? 0 : 6) + (c.can_open ? 3 : 0) + static_cast<int>(c.length % 3);
}

bool suits(const DelimiterSpan& o, const DelimiterSpan& c) {
  if (!o.active || o.remaining == 0 || !o.can_open || o.ch != c.ch) return false;
  if (c.ch == U'~') return o.remaining == c.remaining;
  if ((o.can_close || c.can_open) && (o.length + c.length) % 3 == 0 &&
      !(o.length % 3 == 0 && c.length % 3 == 0))
    return false;
  return true;
}

}  // namespace

void process_emphasis(SpanList& spans) {
  std::vector<DelimiterSpan*> d;
  for (auto& s : spans)
    if (auto* p = std::get_if<DelimiterSpan>(&s)) d.push_back(p);
  const long n = static_cast<long>(d.size());
  if (n < 2) return;
  std::vector<long> prev(static_cast<size_t>(n)), next(static_cast<size_t>(n));
  for (long k = 0; k < n; ++k) {
    prev[static_cast<size_t>(k)] = k - 1;
    next[static_cast<size_t>(k)] = k + 1;
  }
  auto unlink = [&](long k) {
    long p = prev[static_cast<size_t>(k)], q = next[static_cast<size_t>(k)];
    if (p >= 0) next[static_cast<size_t>(p)] = q;
    if (q < n) prev[static_cast<size_t>(q)] = p;
  };
  std::array<long, 14> floor;
  floor.fill(-1);

  for (long ci = 0; ci < n; ++ci) {
    DelimiterSpan& c = *d[static_cast<size_t>(ci)];
    if (c.can_close) {
      while (c.remaining > 0 && c.active) {
        int cls = closer_class(c);
        long oi = prev[static_cast<size_t>(ci)];
        while (oi >= 0 && oi > floor[static_cast<size_t>(cls)] &&
               !suits(*d[static_cast<size_t>(oi)], c))
          oi = prev[static_cast<size_t>(oi)];
        if (oi < 0 || oi <= floor[static_cast<size_t>(cls)]) {
          floor[static_cast<size_t>(cls)] = ci - 1;
          break;
        }
        DelimiterSpan& o = *d[static_cast<size_t>(oi)];
        uint32_t used;
        uint8_t mark;
        if (c.ch == U'~') {
          used = c.remaining;
          mark = kStrike;
        } else if (c.remaining >= 2 && o.remaining != 1) {
          used = 2;
          mark = kBold;
        } else {
          used = 1;
          mark = kItalic;
        }
        o.remaining -= used;
        o.opens.push_back(mark);
        c.remaining -= used;
        c.closes.push_back(mark);
        // Runs strictly between the pair can no longer match anything.
        for (long k = next[static_cast<size_t>(oi)]; k < ci; k = next[static_cast<size_t>(k)]) {
          d[static_cast<size_t>(k)]->active = false;
          unlink(k);
        }
        if (o.remaining == 0) unlink(oi);
      }
    }
    if (c.remaining == 0 || !c.can_open) unlink(ci);
  }
}

}  // namespace plumwick::io::inline_md::detail
