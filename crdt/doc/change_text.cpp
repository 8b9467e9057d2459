// A change's text, written and read without a value tree.
//
// The writer puts the canonical text of `Change::to_json()` straight onto a
// string. The reader fills the ops from the text in one pass when it is in
// the form the writer gives (members in the writer's order, each field of the
// kind the writer uses); any other text, malformed ones included, goes to the
// tree reader, which settles lenient fields, unknown ops and located faults.
// So both readers agree on every text; the direct one only saves the tree.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>
#include <variant>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/container/small_vector.hpp>

#include "common/words.h"
#include "crdt/units/id_text.h"
#include "crdt/doc/change.h"
#include "crdt/json/json_cursor.h"
#include "crdt/units/text_units.h"

namespace plumwick {

namespace {

using id_text::put_hex;
using id_text::put_int;

// "<actor>:<counter>", quotes included (both parts need no escape).
void put_op_id(const OpId& id, std::string& out) {
  out += '"';
  put_hex(id.actor, out);
  out += ':';
  put_int(id.ctr, out);
  out += '"';
}

void put_path(const Path& path, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += ',';
    json::write_string(path[i], out);
  }
  out += ']';
}

void put_anchor(const Anchor& a, std::string& out) {
  out += '[';
  put_op_id(a.id, out);
  out += a.after ? ",\"a\"]" : ",\"b\"]";
}

void put_op(const Op& op, std::string& out) {
  if (const InsOp* i = op.as<InsOp>()) {
    out += R"({"o":"ins","s":)";
    put_path(i->path, out);
    out += R"(,"pa":)";
    if (i->origin)
      put_op_id(*i->origin, out);
    else
      out += "null";
    out += i->side == Side::left ? R"(,"sd":"L")" : R"(,"sd":"R")";
    if (i->embed) {
      out += R"(,"e":)";
      json::write_members(*i->embed, out);
    } else {
      out += R"(,"x":)";
      json::write_string(i->text ? std::string_view(*i->text) : std::string_view(), out);
    }
    out += '}';
  } else if (const DelOp* d = op.as<DelOp>()) {
    out += R"({"o":"del","s":)";
    put_path(d->path, out);
    out += R"(,"r":[)";
    for (std::size_t k = 0; k < d->ranges.size(); ++k) {
      const IdRange& r = d->ranges[k];
      out += k ? ",[\"" : "[\"";
      put_hex(r.actor, out);
      out += "\",";
      put_int(r.from, out);
      out += ',';
      put_int(r.to, out);
      out += ']';
    }
    out += "]}";
  } else if (const SetOp* s = op.as<SetOp>()) {
    out += R"({"o":"set","p":)";
    put_path(s->path, out);
    out += R"(,"v":)";
    json::write(s->value, out);
    out += '}';
  } else if (const MarkOp* m = op.as<MarkOp>()) {
    out += R"({"o":"mark","s":)";
    put_path(m->path, out);
    out += R"(,"st":)";
    put_anchor(m->start, out);
    out += R"(,"en":)";
    put_anchor(m->end, out);
    out += R"(,"k":)";
    json::write_string(m->key, out);
    out += R"(,"v":)";
    json::write(m->value, out);
    out += '}';
  } else {
    json::write_members(op.as<UnknownOp>()->object, out);
  }
}

// ---- Paths read ---------------------------------------------------------------
// The paths read last on this thread. Changes mostly arrive for the text
// being typed in, so a path read again shares the segments of the one read
// before instead of building them anew (and applying finds its sequence by
// the shared path at once).

class PathCache {
 public:
  template <class Segments>
  SharedPath get(const Segments& segments) {
    for (const SharedPath& p : entries_)
      if (p.size() == segments.size() && std::equal(p.begin(), p.end(), segments.begin())) return p;
    Path path;
    path.reserve(segments.size());
    for (const auto& seg : segments) path.emplace_back(seg);
    SharedPath& slot = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    slot = SharedPath(std::move(path));
    return slot;
  }

 private:
  std::array<SharedPath, 4> entries_;
  std::size_t next_ = 0;
};

SharedPath shared_path(const auto& segments) {
  thread_local PathCache cache;
  return cache.get(segments);
}

// The canonical texts of the paths read last on this thread (`["b","k1","t"]`,
// exactly the bytes read), each with its path: a text that starts with one of
// them reads as that path without being taken apart again.
class PathTextCache {
  // `text.starts_with(prefix)`, eight bytes at a time: a path's text is a
  // few words long, and a call to memcmp costs as much as comparing it.
  static bool starts_with(std::string_view text, std::string_view prefix) {
    const std::size_t n = prefix.size();
    if (n > text.size()) return false;
    if (n < 8) return text.substr(0, n) == prefix;
    return words::equal_long(text.data(), prefix.data(), n);
  }

 public:
  // The path whose text `text` starts with, and that text's length.
  const SharedPath* find(std::string_view text, std::size_t& length) const {
    for (const Entry& e : entries_)
      if (!e.text.empty() && starts_with(text, e.text)) {
        length = e.text.size();
        return &e.path;
      }
    return nullptr;
  }
  void keep(std::string_view text, const SharedPath& path) {
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    e.text.assign(text);
    e.path = path;
  }

 private:
  struct Entry {
    std::string text;
    SharedPath path;
  };
  std::array<Entry, 4> entries_;
  std::size_t next_ = 0;
};

PathTextCache& path_texts() {
  thread_local PathTextCache cache;
  return cache;
}

// ---- Direct reading ---------------------------------------------------------
// Each step returns false when the text is not in the writer's form or the
// field would not read as the tree reader reads it; the caller then leaves
// the text to the tree reader.

class DirectReader {
 public:
  explicit DirectReader(std::string_view text) : c_(text) {}

  bool change(Change& out) {
    if (!c_.enter('{')) return false;
    bool has_f = false, has_l = false, has_t = false, has_ops = false;
    std::int64_t format = 0;
    for (bool first = true, more;;) {
      // A text cut short ends the loop as a refusal, not as a closed object.
      if (!c_.next('}', first, more)) return false;
      if (!more) break;
      std::string_view key;
      if (!c_.key(key)) return false;
      if (key == "f") {
        if (has_f || !c_.integer(format)) return false;
        has_f = true;
      } else if (key == "l") {
        if (has_l || !c_.integer(out.lamport)) return false;
        has_l = true;
      } else if (key == "t") {
        if (has_t || !c_.integer(out.time)) return false;
        has_t = true;
      } else if (key == "ops") {
        if (has_ops || !ops(out.ops)) return false;
        has_ops = true;
      } else {
        return false;
      }
    }
    return has_f && format == 1 && has_l && has_ops && c_.end();
  }

 private:
  bool member(std::string_view name) {
    bool more;
    std::string_view key;
    return c_.next('}', first_, more) && more && c_.key(key) && key == name;
  }
  bool close() {
    bool more;
    return c_.next('}', first_, more) && !more;
  }
  bool open() {
    first_ = true;
    return c_.enter('{');
  }

  bool text(std::string& out) { return c_.peek() == '"' && c_.string(out); }

  // A path of texts only (other scalars are read through their text).
  [[gnu::always_inline]] bool path(SharedPath& out) {
    if (!c_.enter('[')) return false;
    Path segments;
    segments.reserve(4);  // block texts and cells: one allocation
    for (bool first = true, more; c_.next(']', first, more);) {
      if (!more) {
        out = shared_path(segments);
        return true;
      }
      if (!text(segments.emplace_back())) return false;
    }
    return false;
  }

  [[gnu::always_inline]] bool op_id(OpId& out) {
    if (!text(scratch_)) return false;
    auto id = ids::parse_op_id(scratch_);
    if (!id) return false;
    out = *id;
    return true;
  }

  bool anchor(Anchor& out) {
    bool first = true, more;
    if (!c_.enter('[') || !c_.next(']', first, more) || !more || !op_id(out.id)) return false;
    if (!c_.next(']', first, more) || !more || !text(scratch_)) return false;
    if (scratch_ != "a" && scratch_ != "b") return false;
    out.after = scratch_ == "a";
    return c_.next(']', first, more) && !more;
  }

  bool range(IdRange& out) {
    bool first = true, more;
    if (!c_.enter('[') || !c_.next(']', first, more) || !more || !text(scratch_)) return false;
    auto actor = ActorId::parse(scratch_);
    if (!actor) return false;
    out.actor = *actor;
    if (!c_.next(']', first, more) || !more || !c_.integer(out.from)) return false;
    if (!c_.next(']', first, more) || !more || !c_.integer(out.to)) return false;
    return out.from >= 1 && out.to >= out.from && c_.next(']', first, more) && !more;
  }

  bool ops(ChangeOps& out) {
    if (!c_.enter('[')) return false;
    for (bool first = true, more; c_.next(']', first, more);) {
      if (!more) return true;
      if (!op(out.emplace_back())) return false;
    }
    return false;
  }

  bool op(Op& out) {
    if (!open() || !member("o") || !text(scratch_)) return false;
    if (scratch_ == "ins") {
      InsOp& ins = out.v.emplace<InsOp>();
      if (!member("s") || !path(ins.path) || !member("pa")) return false;
      if (c_.peek() == 'n') {
        if (!c_.null()) return false;
      } else if (!op_id(ins.origin.emplace())) {
        return false;
      }
      if (!member("sd") || !text(scratch_)) return false;
      if (scratch_ == "L")
        ins.side = Side::left;
      else if (scratch_ == "R")
        ins.side = Side::right;
      else
        return false;
      bool more;
      std::string_view key;
      if (!c_.next('}', first_, more) || !more || !c_.key(key)) return false;
      if (key == "x") {
        if (!text(ins.text.emplace())) return false;
      } else if (key == "e") {
        json::Value v;
        if (c_.peek() != '{' || !c_.value(v)) return false;
        ins.embed = std::move(*v.as_object());
      } else {
        return false;
      }
      return close();
    }
    if (scratch_ == "del") {
      DelOp& del = out.v.emplace<DelOp>();
      if (!member("s") || !path(del.path) || !member("r") || !c_.enter('[')) return false;
      for (bool first = true, more; c_.next(']', first, more);) {
        if (!more) return close();
        if (!range(del.ranges.emplace_back())) return false;
      }
      return false;
    }
    if (scratch_ == "set") {
      SetOp& set = out.v.emplace<SetOp>();
      return member("p") && path(set.path) && member("v") && c_.value(set.value) && close();
    }
    if (scratch_ == "mark") {
      MarkOp& m = out.make_mark();
      return member("s") && path(m.path) && member("st") && anchor(m.start) && member("en") && anchor(m.end) &&
             member("k") && text(m.key) && member("v") && c_.value(m.value) && close();
    }
    return false;
  }

  json::Cursor c_;
  bool first_ = true;  // of the op object being read
  std::string scratch_;
};

// ---- Canonical reading --------------------------------------------------------
// The texts of inserts, deletes and sets exactly as the writer gives them (no
// whitespace, members in its order, the writer's own escapes), read byte by
// byte: the form almost every change arrives in. Anything else, marks and
// embeds included, and a set's value that holds a number other than a
// non-negative integer, is left to the direct reader, which reads the same
// texts to the same changes. Digits are read eight at a time and actors
// sixteen hex digits at a time.

// The value of the eight decimal digits whose bytes (less '0' each) are `t`,
// the first digit in the lowest byte.
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint64_t t) {
  t = (t * 10 + (t >> 8)) & 0x00FF00FF00FF00FFULL;
  t = (t * 100 + (t >> 16)) & 0x0000FFFF0000FFFFULL;
  return (t * 10000 + (t >> 32)) & 0xFFFFFFFFULL;
}

// The 16 lower-case hex digits at `p` as one number, as `ActorId::parse`
// reads them; false when a byte is not one of them.
inline bool hex16(const char* p, std::uint64_t& out) {
#if defined(__SSE2__)
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('f' + 1)));
  if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
  // c - '0' for a digit, c - 'a' + 10 = c - '0' - 39 for a letter.
  const __m128i nibble =
      _mm_sub_epi8(_mm_sub_epi8(x, _mm_set1_epi8('0')), _mm_and_si128(letter, _mm_set1_epi8(39)));
  // Each pair of nibbles (the first one high) into one byte, in text order.
  const __m128i pairs = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(nibble, 4), _mm_set1_epi16(0x00F0)),
                                     _mm_srli_epi16(nibble, 8));
  const __m128i bytes = _mm_packus_epi16(pairs, pairs);
  out = __builtin_bswap64(static_cast<std::uint64_t>(_mm_cvtsi128_si64(bytes)));
  return true;
#else
  auto a = ActorId::parse(std::string_view(p, 16));
  if (!a) return false;
  out = a->value;
  return true;
#endif
}

// The actor whose text was read last on this thread, by its 16 bytes:
// changes and the ids they name mostly come from one or two actors.
struct LastActor {
  std::uint64_t lo = 0, hi = 0;
  std::uint64_t value = 0;
  bool set = false;
};
constinit thread_local LastActor last_actor;

// `hex16`, through the actor read last when the bytes are its own.
inline bool actor_hex(const char* p, std::uint64_t& out) {
  const std::uint64_t lo = words::load8(p), hi = words::load8(p + 8);
  LastActor& last = last_actor;
  if (last.set && lo == last.lo && hi == last.hi) {
    out = last.value;
    return true;
  }
  if (!hex16(p, out)) return false;
  last = LastActor{lo, hi, out, true};
  return true;
}

class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Also gives the counters the ops use, as `Change::counters_used` counts
  // them.
  bool change(Change& out, std::int64_t& used) {
    if (!lit(R"({"f":1,"l":)") || !integer_then<','>(out.lamport) || !lit(R"("t":)") ||
        !integer_then<','>(out.time) || !lit(R"("ops":[)"))
      return false;
    used = 0;
    if (peek() != ']') {
      out.ops.reserve(1);  // nearly every change has one op
      do {
        std::int64_t width = 1;
        if (!op(out.ops, width)) return false;
        used = used > kMaxCounter - width ? kMaxCounter : used + width;
      } while (eat(','));
    }
    return lit("]}") && p_ == end_;
  }

 private:
  static constexpr std::int64_t kMaxCounter = std::numeric_limits<std::int64_t>::max();

  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  char peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }
  // The bytes of `word` (a literal) next in the text, compared a machine
  // word at a time (the last word overlapping the one before it).
  template <std::size_t N>
  [[gnu::always_inline]] bool lit(const char (&word)[N]) {
    constexpr std::size_t n = N - 1;
    if (left() < n) return false;
    if constexpr (n >= 8) {
      for (std::size_t i = 0; i + 8 < n; i += 8)
        if (words::load8(p_ + i) != words::load8(word + i)) return false;
      if (words::load8(p_ + n - 8) != words::load8(word + n - 8)) return false;
    } else if constexpr (n >= 4) {
      if (load4(p_) != load4(word) || load4(p_ + n - 4) != load4(word + n - 4)) return false;
    } else if (std::memcmp(p_, word, n) != 0) {
      return false;
    }
    p_ += n;
    return true;
  }
  static std::uint32_t load4(const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }

  // The decimal digits at `p`, at most 20 looked at: their count, and their
  // value when there are 19 or fewer. Where 8 or 16 bytes can be read they
  // are taken eight at a time (a delete's last counter is read with a few
  // bytes left).
  [[gnu::always_inline]] unsigned digits(const char* p, std::uint64_t& value) const {
    if (end_ - p >= 8) {
      const std::uint64_t t = digit_bytes(p);
      if (const std::uint64_t stop = non_digits(t)) {
        const unsigned n = static_cast<unsigned>(__builtin_ctzll(stop)) >> 3;
        value = n ? eight_digits(t << (64 - 8 * n)) : 0;
        return n;
      }
    }
    if (end_ - p >= 16) {
      const std::uint64_t t = digit_bytes(p);
      const std::uint64_t t2 = digit_bytes(p + 8);
      if (const std::uint64_t stop = non_digits(t2)) {
        static constexpr std::uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
        const unsigned n = static_cast<unsigned>(__builtin_ctzll(stop)) >> 3;
        value = eight_digits(t) * kPow10[n] + (n ? eight_digits(t2 << (64 - 8 * n)) : 0);
        return 8 + n;
      }
    }
    const char* q = p;
    std::uint64_t v = 0;
    for (; q < end_ && q - p < 20; ++q) {
      const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*q)) - '0';
      if (d > 9) break;
      v = v * 10 + d;
    }
    value = v;
    return static_cast<unsigned>(q - p);
  }
  // The eight bytes at `p` less '0' each: digits become 0..9.
  static std::uint64_t digit_bytes(const char* p) {
    return words::load8(p) ^ 0x3030303030303030ULL;
  }
  // The top bit of every byte of `t` that is not a digit's; a carry out of
  // such a byte reaches only the bytes after it.
  static std::uint64_t non_digits(std::uint64_t t) {
    return (t | (t + 0x7676767676767676ULL)) & words::kHighBits;
  }

  // An integer followed by `After`, as `integer` then `eat(After)` read it.
  // The writer's form, a number of 1 to 16 digits without sign or leading
  // zero, is taken from one or two words (when that many bytes are left)
  // without a loop; the byte after the digits being `After` rules out a
  // fraction or exponent.
  template <char After>
  [[gnu::always_inline]] bool integer_then(std::int64_t& out) {
    if (left() >= 8) {
      const std::uint64_t t = digit_bytes(p_);
      std::uint64_t value;
      unsigned n;
      if (const std::uint64_t stop = non_digits(t)) {
        n = static_cast<unsigned>(__builtin_ctzll(stop)) >> 3;
        value = n ? eight_digits(t << (64 - 8 * n)) : 0;
      } else if (left() < 16) {
        return integer(out) && eat(After);
      } else {
        const std::uint64_t t2 = digit_bytes(p_ + 8);
        const std::uint64_t stop2 = non_digits(t2);
        if (!stop2) return integer(out) && eat(After);
        static constexpr std::uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
        const unsigned k = static_cast<unsigned>(__builtin_ctzll(stop2)) >> 3;
        value = eight_digits(t) * kPow10[k] + (k ? eight_digits(t2 << (64 - 8 * k)) : 0);
        n = 8 + k;
      }
      // Sixteen digits stay below 2^63.
      if (n != 0 && p_[n] == After && (n == 1 || *p_ != '0')) {
        out = static_cast<std::int64_t>(value);
        p_ += n + 1;
        return true;
      }
    }
    return integer(out) && eat(After);
  }

  // An integer as json::Cursor::integer reads one: no fraction, exponent or
  // leading zero, within the signed 64-bit range ("-0" is not one).
  bool integer(std::int64_t& out) {
    const bool negative = eat('-');
    std::uint64_t magnitude = 0;
    const unsigned n = digits(p_, magnitude);
    if (n == 0 || n > 19 || (n > 1 && *p_ == '0')) return false;
    const char* after = p_ + n;
    if (after < end_ && (*after == '.' || *after == 'e' || *after == 'E')) return false;
    const auto limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (magnitude > limit || (negative && magnitude == 0)) return false;
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    p_ = after;
    return true;
  }

  // The bytes of a string without escapes (valid UTF-8, no control
  // characters), quotes eaten.
  bool plain(std::string_view& out) {
    if (!eat('"')) return false;
    const char* from = p_;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(from, static_cast<std::size_t>(p_ - from));
        ++p_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
      if (c < 0x80) {
        ++p_;
        continue;
      }
      const std::size_t n = utf::sequence_length(std::string_view(p_, left()), 0);
      if (n == 0) return false;
      p_ += n;
    }
    return false;
  }

  // A string with the escapes the writer gives (\" \\ \b \t \n \f \r, and
  // \u00XX for the other control characters), appended to `out`, and its
  // code points (an op's counters). Any other escape is left to the direct
  // reader.
  bool text(std::optional<std::string>& into, std::int64_t& points) {
    if (!eat('"')) return false;
    const char* const from = p_;
    const char* run = p_;
    std::string out;  // the text once an escape was seen
    std::int64_t n = 0;
    while (p_ < end_) {
      // Eight bytes at a time while none of them is a quote, a backslash, a
      // control character or not ASCII: each is one code point.
      while (left() >= 8 && !words::needs_json_look(words::load8(p_))) {
        p_ += 8;
        n += 8;
      }
      if (p_ == end_) break;
      const auto c = static_cast<unsigned char>(*p_);
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++p_;
        ++n;
        continue;
      }
      if (c == '"') {
        if (run == from) {
          into.emplace(run, static_cast<std::size_t>(p_ - run));
        } else {
          out.append(run, p_);
          into.emplace(std::move(out));
        }
        ++p_;
        points = n;
        return true;
      }
      if (c >= 0x80) {
        const std::size_t k = utf::sequence_length(std::string_view(p_, left()), 0);
        if (k == 0) return false;
        p_ += k;
        ++n;
        continue;
      }
      if (c != '\\' || left() < 2) return false;  // a control character, or a cut text
      out.append(run, p_);
      char e;
      std::size_t k = 2;
      switch (p_[1]) {
        case '"': e = '"'; break;
        case '\\': e = '\\'; break;
        case 'b': e = '\b'; break;
        case 't': e = '\t'; break;
        case 'n': e = '\n'; break;
        case 'f': e = '\f'; break;
        case 'r': e = '\r'; break;
        case 'u': {
          if (left() < 6 || p_[2] != '0' || p_[3] != '0' || (p_[4] != '0' && p_[4] != '1')) return false;
          const char d = p_[5];
          int low;
          if (d >= '0' && d <= '9')
            low = d - '0';
          else if (d >= 'a' && d <= 'f')
            low = d - 'a' + 10;
          else
            return false;
          e = static_cast<char>((p_[4] - '0') * 16 + low);
          k = 6;
          break;
        }
        default:
          return false;
      }
      out += e;
      p_ += k;
      run = p_;
      ++n;
    }
    return false;
  }

  [[gnu::always_inline]] bool path(SharedPath& out) {
    // The text of a path read a moment ago (typing keeps naming one text).
    std::size_t length = 0;
    if (const SharedPath* known = path_texts().find(std::string_view(p_, left()), length)) {
      out = *known;
      p_ += length;
      return true;
    }
    const char* from = p_;
    if (!eat('[')) return false;
    boost::container::small_vector<std::string_view, 6> segments;
    if (!eat(']')) {
      std::string_view seg;
      do {
        if (!plain(seg)) return false;
        segments.push_back(seg);
      } while (eat(','));
      if (!eat(']')) return false;
    }
    out = shared_path(segments);
    path_texts().keep(std::string_view(from, static_cast<std::size_t>(p_ - from)), out);
    return true;
  }

  // The opening byte passed, the elements read by `each` up to `close`,
  // separated by commas.
  template <class Each>
  bool elements(char close, Each&& each) {
    ++p_;
    if (eat(close)) return true;
    do {
      if (!each()) return false;
    } while (eat(','));
    return eat(close);
  }

  // A set's value in the writer's form, as the document reader reads it:
  // strings with the writer's escapes, null, true, false, integers without
  // sign, fraction or exponent (kept unsigned), and arrays and objects of
  // those nested a few levels (a repeated key keeps its first place and
  // takes the last value). Any other value is left to the direct reader.
  static constexpr int kValueDepth = 16;
  bool value(json::Value& out, int depth = 0) {
    switch (peek()) {
      case '"': {
        std::optional<std::string> s;
        std::int64_t points = 0;
        if (!text(s, points)) return false;
        out = json::Value(std::move(*s));
        return true;
      }
      case 'n':
        if (!lit("null")) return false;
        out = json::Value();
        return true;
      case 't':
        if (!lit("true")) return false;
        out = json::Value(true);
        return true;
      case 'f':
        if (!lit("false")) return false;
        out = json::Value(false);
        return true;
      case '[': {
        json::Array items;
        if (depth >= kValueDepth || !elements(']', [&] { return value(items.emplace_back(), depth + 1); }))
          return false;
        out = json::Value(std::move(items));
        return true;
      }
      case '{': {
        json::Object members;
        const auto member = [&] {
          std::string_view key;
          json::Value v;
          if (!plain(key) || !eat(':') || !value(v, depth + 1)) return false;
          members.insert(std::string(key), std::move(v));
          return true;
        };
        if (depth >= kValueDepth || !elements('}', member)) return false;
        out = json::Value(std::move(members));
        return true;
      }
      default: {
        std::uint64_t magnitude = 0;
        const unsigned n = digits(p_, magnitude);
        if (n == 0 || n > 19 || (n > 1 && *p_ == '0')) return false;
        const char* after = p_ + n;
        if (after < end_ && (*after == '.' || *after == 'e' || *after == 'E')) return false;
        out = json::Value(magnitude);
        p_ = after;
        return true;
      }
    }
  }

  // `"<16 lowercase hex digits>"`, as `ActorId::parse` reads it.
  bool actor(ActorId& out) {
    std::uint64_t v;
    if (left() < 18 || p_[0] != '"' || p_[17] != '"' || !actor_hex(p_ + 1, v)) return false;
    out = ActorId(v);
    p_ += 18;
    return true;
  }

  // `"<16 lowercase hex digits>:<counter>"` for a counter of 1 or more in
  // its shortest decimal form, as the writer gives it; anything else is read
  // through `ids::parse_op_id`, which accepts these same texts.
  [[gnu::always_inline]] bool op_id(OpId& out) {
    std::uint64_t actor = 0;
    if (left() >= 20 && p_[0] == '"' && p_[17] == ':' && p_[18] >= '1' && p_[18] <= '9' && actor_hex(p_ + 1, actor)) {
      std::uint64_t ctr = 0;
      const unsigned n = digits(p_ + 18, ctr);
      // Eighteen digits stay below 2^63; longer counters take the general road.
      if (n <= 18 && left() > 18 + n && p_[18 + n] == '"') {
        out = OpId{ActorId(actor), static_cast<std::int64_t>(ctr)};
        p_ += 19 + n;
        return true;
      }
    }
    std::string_view v;
    if (!plain(v)) return false;
    auto id = ids::parse_op_id(v);
    if (!id) return false;
    out = *id;
    return true;
  }

  // Appends the op read to `out`, made as its kind.
  bool op(ChangeOps& out, std::int64_t& width) {
    if (lit(R"({"o":"ins","s":)")) {
      InsOp& ins = *out.emplace_back(std::in_place_type<InsOp>).as<InsOp>();
      if (!path(ins.path) || !lit(R"(,"pa":)")) return false;
      if (!lit("null") && !op_id(ins.origin.emplace())) return false;
      if (lit(R"(,"sd":"R")"))
        ins.side = Side::right;
      else if (lit(R"(,"sd":"L")"))
        ins.side = Side::left;
      else
        return false;
      std::int64_t points = 0;
      if (!lit(R"(,"x":)") || !text(ins.text, points)) return false;
      width = points == 0 ? 1 : points;
      return eat('}');
    }
    if (lit(R"({"o":"del","s":)")) {
      DelOp& del = *out.emplace_back(std::in_place_type<DelOp>).as<DelOp>();
      if (!path(del.path) || !lit(R"(,"r":[)")) return false;
      if (!eat(']')) {
        do {
          IdRange& r = del.ranges.emplace_back();
          if (!eat('[') || !actor(r.actor) || !eat(',') || !integer_then<','>(r.from) ||
              !integer_then<']'>(r.to))
            return false;
          if (r.from < 1 || r.to < r.from) return false;
        } while (eat(','));
        if (!eat(']')) return false;
      }
      width = 1;
      return eat('}');
    }
    if (lit(R"({"o":"set","p":)")) {
      SetOp& set = *out.emplace_back(std::in_place_type<SetOp>).as<SetOp>();
      width = 1;
      return path(set.path) && lit(R"(,"v":)") && value(set.value) && eat('}');
    }
    return false;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::string Change::to_json_text() const {
  // Room for the fixed members of each op and for the texts inserted,
  // which make most of a change filled in one go.
  std::size_t room = 64 + 96 * ops.size();
  for (const Op& op : ops)
    if (const InsOp* i = op.as<InsOp>(); i && i->text) room += i->text->size();
  std::string out;
  out.reserve(room);
  out += R"({"f":)";
  put_int(format, out);
  out += R"(,"l":)";
  put_int(lamport, out);
  out += R"(,"t":)";
  put_int(time, out);
  out += R"(,"ops":[)";
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i) out += ',';
    put_op(ops[i], out);
  }
  out += "]}";
  return out;
}

std::vector<std::uint8_t> Change::to_json_bytes() const {
  const std::string out = to_json_text();
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

Result<Change> Change::from_json_bytes(std::span<const std::uint8_t> bytes, ActorId actor, std::int64_t ctr) {
  return from_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), actor, ctr);
}

Result<Change> Change::from_text(std::string_view text, ActorId actor, std::int64_t ctr) {
  // Read in place: the result is returned as it is, never moved.
  Result<Change> out(std::in_place);
  Change& change = *out;
  std::int64_t used = 0;
  bool read = CanonicalReader(text).change(change, used);
  if (!read) {
    change = Change();
    read = DirectReader(text).change(change);
    if (read) used = change.counters_used();
  }
  if (read) {
    change.actor = actor;
    change.ctr = ctr;
    // The counters come from the sender, as in the tree reader.
    if (ctr < 1)
      out = err("contador no válido: " + std::to_string(ctr));
    else if (!last_counter_of(ctr, used))
      out = err("contadores fuera de rango");
    return out;
  }
  auto value = json::parse(text);
  if (!value)
    out = std::unexpected(std::move(value).error());
  else
    out = from_json(*value, actor, ctr);
  return out;
}

}  // namespace plumwick
