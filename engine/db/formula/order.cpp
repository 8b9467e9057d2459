/*
 * Defines when formula values are equal, when they count as empty and how they are ordered, and
 * sorts by that order. A comparison first settles empty values, then content within one kind, then
 * the rank of the kinds, and falls back to display texts. Sorting permutes indices rather than
 * values, so keys can be separate from the values they order, and the input lists are read only
 * while the result is built.
 */
#include "engine/db/formula/order.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/db/formula/datemath.h"
#include "engine/db/values.h"

namespace plumwick::formula {

namespace {

using K = Value::Kind;

// The next code point of a UTF-8 text (a malformed byte stands for itself).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // The caller guarantees i < s.size(). At least one byte is consumed per call, so loops over a
  // text always progress. A sequence cut short ends at the first byte that is not a continuation
  // byte, which is left for the next call.
  const auto b = static_cast<unsigned char>(s[i]);
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t cp = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : extra == 1 ? b & 0x1F : b;
  ++i;
  while (extra-- > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return cp;
}

// The first UTF-16 code unit of a code point, and its second (0 when none).
std::pair<std::uint16_t, std::uint16_t> units(char32_t cp) {
  // For U+1F600 the offset is 0xF600, giving the pair D83D, DE00. It therefore sorts before
  // U+FF5E, although its code point is larger.
  if (cp < 0x10000) return {static_cast<std::uint16_t>(cp), 0};
  cp -= 0x10000;
  return {static_cast<std::uint16_t>(0xD800 + (cp >> 10)), static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF))};
}

// Matters only between different kinds. The numbers fix the sort order of mixed lists, so
// renumbering them reorders results.
int rank(K k) {
  switch (k) {
    case K::number: return 0;
    case K::text: return 1;
    case K::boolean: return 2;
    case K::date: return 3;
    case K::person: return 4;
    case K::page: return 5;
    case K::list: return 6;
    case K::error: return 7;
    case K::empty: return 8;
  }
  return 8;
}

// A stable merge sort over indices: insertion sort for short runs, and only
// in-bounds moves, so an order that is not strict weak cannot break it.
template <class Less>
void stable_index_sort(std::vector<std::size_t>& idx, Less less) {
  const std::size_t n = idx.size();
  constexpr std::size_t kRun = 20;
  for (std::size_t lo = 0; lo < n; lo += kRun) {
    const std::size_t hi = std::min(n, lo + kRun);
    for (std::size_t i = lo + 1; i < hi; ++i)
      for (std::size_t j = i; j > lo && less(idx[j], idx[j - 1]); --j) std::swap(idx[j], idx[j - 1]);
  }
  std::vector<std::size_t> buf(n);
  // Merges neighbouring runs of doubling width. With 50 indices the runs are 20, 20 and 10; the
  // first pass merges the first two and copies the third, the second pass merges 40 with 10. The
  // right element is taken only when strictly less, so ties keep their order.
  for (std::size_t width = kRun; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      std::size_t a = lo, b = mid, o = lo;
      while (a < mid && b < hi) buf[o++] = less(idx[b], idx[a]) ? idx[b++] : idx[a++];
      while (a < mid) buf[o++] = idx[a++];
      while (b < hi) buf[o++] = idx[b++];
    }
    // Each pass fills the whole buffer, so after the swap idx holds the complete, wider runs.
    idx.swap(buf);
  }
}

}  // namespace

std::weak_ordering compare_text(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    // Two ASCII bytes compare directly, as each is its own code unit. As soon as either is not
    // ASCII, both characters are decoded and compared as units.
    if (ca < 0x80 && cb < 0x80) {
      if (ca != cb) return ca <=> cb;
      ++i, ++j;
      continue;
    }
    const auto ua = units(next_code_point(a, i)), ub = units(next_code_point(b, j));
    if (ua != ub) return ua <=> ub;
  }
  // One text is used up here without a difference, so the one with bytes left is greater: "ab"
  // comes before "abc", and equal lengths tie.
  return (a.size() - i == 0 ? 0 : 1) <=> (b.size() - j == 0 ? 0 : 1);
}

bool values_equal(const Value& a, const Value& b, std::string_view zone) {
  // The empty value equals an empty text and an empty list, but not 0 or false. An empty text and
  // an empty list still differ from each other, because their kinds do.
  if (a.kind == K::empty || b.kind == K::empty) {
    const Value& other = a.kind == K::empty ? b : a;
    if (other.kind == K::empty) return true;
    if (other.kind == K::text) return other.text.empty();
    if (other.kind == K::list) return other.list.empty();
    return false;
  }
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case K::number: return a.number == b.number;
    case K::text:
    case K::person:
    case K::page: return a.text == b.text;
    case K::boolean: return a.boolean == b.boolean;
    case K::date:
      // Starts must match, then both or neither must have an end, and ends must match too.
      // compare_same_kind looks at starts only, so dates it calls equivalent can be unequal here.
      if (dates::timestamp(*a.date, zone) != dates::timestamp(*b.date, zone)) return false;
      if (a.date->end.has_value() != b.date->end.has_value()) return false;
      return !a.date->end || dates::end_ms(*a.date, zone) == dates::end_ms(*b.date, zone);
    case K::list:
      if (a.list.size() != b.list.size()) return false;
      for (std::size_t i = 0; i < a.list.size(); ++i)
        if (!values_equal(a.list[i], b.list[i], zone)) return false;
      return true;
    case K::error: return a.error == b.error;
    case K::empty: return true;
  }
  return false;
}

bool value_is_empty(const Value& v) {
  switch (v.kind) {
    case K::empty: return true;
    case K::number: return v.number == 0;
    case K::text: return v.text.empty();
    case K::list: return v.list.empty();
    case K::boolean: return !v.boolean;
    // Dates, persons, pages and errors never count as empty.
    default: return false;
  }
}

std::optional<std::weak_ordering> compare_same_kind(const Value& a, const Value& b, std::string_view zone) {
  if (a.kind != b.kind) return std::nullopt;
  switch (a.kind) {
    case K::number:
      // Comparing doubles with <=> gives a partial ordering, which does not convert to a weak one,
      // so the cases are spelled out. NaN comes out equivalent to every number.
      return a.number < b.number ? std::weak_ordering::less
             : a.number > b.number ? std::weak_ordering::greater
                                   : std::weak_ordering::equivalent;
    case K::text:
    case K::person: return compare_text(a.text, b.text);
    case K::boolean: return a.boolean <=> b.boolean;
    case K::date: return dates::timestamp(*a.date, zone) <=> dates::timestamp(*b.date, zone);
    case K::page: {
      // Titles decide first; pages with the same title are ordered by text, the field values_equal
      // compares.
      const auto t = compare_text(*a.title, *b.title);
      return t != 0 ? t : compare_text(a.text, b.text);
    }
    default: return std::nullopt;
  }
}

std::weak_ordering compare_values(const Value& a, const Value& b, std::string_view zone) {
  // Empty values are settled before anything else, which puts them last whatever the other kind
  // is.
  if (a.kind == K::empty) return b.kind == K::empty ? std::weak_ordering::equivalent : std::weak_ordering::greater;
  if (b.kind == K::empty) return std::weak_ordering::less;
  if (auto same = compare_same_kind(a, b, zone)) return *same;
  if (rank(a.kind) != rank(b.kind)) return rank(a.kind) <=> rank(b.kind);
  // Only two lists or two errors get this far, so the display texts are built just for them.
  const db::dates::Zone z = db::dates::zone_for(zone);
  return compare_text(db::values::value_text(a, z), db::values::value_text(b, z));
}

std::vector<Value> sort_values(std::vector<Value> values, std::string_view zone) {
  return sort_by_keys(values, values, zone);
}

// Needs at least as many keys as values, because keys are indexed by value position unchecked.
// Values a, b, c with keys 2, 1, 2 give b, a, c.
std::vector<Value> sort_by_keys(const std::vector<Value>& values, const std::vector<Value>& keys,
                                std::string_view zone) {
  std::vector<std::size_t> idx(values.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  stable_index_sort(idx, [&](std::size_t x, std::size_t y) { return compare_values(keys[x], keys[y], zone) < 0; });
  std::vector<Value> out;
  out.reserve(idx.size());
  for (std::size_t i : idx) out.push_back(values[i]);
  return out;
}

// Uses the index sort so that a NaN, for which every less-than is false, can disturb the order but
// not lead to access out of bounds.
void sort_numbers(std::vector<double>& numbers) {
  std::vector<std::size_t> idx(numbers.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  stable_index_sort(idx, [&](std::size_t x, std::size_t y) { return numbers[x] < numbers[y]; });
  std::vector<double> out;
  out.reserve(idx.size());
  for (std::size_t i : idx) out.push_back(numbers[i]);
  numbers.swap(out);
}

}  // namespace plumwick::formula
