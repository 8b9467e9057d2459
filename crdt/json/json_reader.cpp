// The reader: standard JSON text into a value, keeping number kinds.
#include <charconv>
#include <cmath>

#include "common/words.h"
#include "crdt/json/json.h"
#include "crdt/json/json_cursor.h"
#include "crdt/json/json_source.h"
#include "crdt/units/text_units.h"

namespace plumwick::json {
namespace detail {
namespace {

// Reads JSON by recursive descent. Parser keeps a byte offset; a step that succeeds leaves it just
// past what it read, while a step that fails stores a message and returns false through every
// caller, so run can join message and offset into one located error. Given a Source, the same walk
// also records offsets. Cursor keeps its own offset and depth, and starts a Parser at that offset
// for whole values and for strings that are not plain ASCII, taking over its position only on
// success. Literals, integers and plain strings are checked separately in Cursor, so a rule
// changed there must be changed in Parser too.
class Parser {
 public:
  explicit Parser(std::string_view text, std::size_t at = 0) : s_(text), i_(at) {}

  std::size_t pos() const { return i_; }

  Result<Value> run(Source* src) {
    skip_ws();
    Value v;
    if (!parse_value(v, src, 0)) return fail();
    skip_ws();
    if (i_ < s_.size()) {
      // This message is set without fault, so the offending byte is counted by hand: for "1 x" the
      // offset becomes 3 and the error names column 3.
      error_ = "trailing characters";
      ++i_;
      return fail();
    }
    return v;
  }

  // Expects leading whitespace to be skipped already. `depth` is the number of arrays and objects
  // open around this value, and `out` is assigned only once the value has been read completely.
  bool parse_value(Value& out, Source* src, int depth) {
    if (i_ >= s_.size()) return fault("EOF while parsing a value");
    // Source offsets count the bytes consumed, the value's first byte included. In "[7]" the 7
    // gets begin 2 and end 2.
    if (src) src->begin = static_cast<std::uint32_t>(i_ + 1);
    bool ok = true;
    switch (s_[i_]) {
      case 'n': ok = literal("null") && (out = Value(), true); break;
      case 't': ok = literal("true") && (out = Value(true), true); break;
      case 'f': ok = literal("false") && (out = Value(false), true); break;
      case '"': {
        std::string text;
        ok = parse_string(text);
        if (ok) out = Value(std::move(text));
        break;
      }
      case '[': ok = parse_array(out, src, depth + 1); break;
      case '{': ok = parse_object(out, src, depth + 1); break;
      default:
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9'))
          ok = parse_number(out);
        else
          return fault("expected value");
    }
    if (ok && src) src->end = static_cast<std::uint32_t>(i_);
    return ok;
  }

  // Does not look at what follows the word: "nullx" passes here, and the caller then rejects the x
  // because it is neither a separator nor the end.
  bool literal(std::string_view word) {
    for (char c : word) {
      if (i_ >= s_.size()) return fault("EOF while parsing a value");
      if (s_[i_] != c) return fault("expected ident");
      ++i_;
    }
    return true;
  }

  // Appends the string that starts at the opening quote to `out`.
  bool parse_string(std::string& out) {
    ++i_;  // opening quote
    for (;;) {
      // The bytes up to the next escape, end or fault are copied at once,
      // well-formed UTF-8 included.
      const std::size_t run = i_;
      // The eight-byte step runs only while a full word is left, so the load stays inside the
      // text. The tail, and any word that needs a look, go byte by byte or by whole UTF-8
      // sequences.
      while (i_ < s_.size()) {
        while (i_ + 8 <= s_.size() && !words::needs_json_look(words::load8(s_.data() + i_))) i_ += 8;
        if (i_ >= s_.size()) break;
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) {
          const std::size_t n = utf::sequence_length(s_, i_);
          if (n == 0) break;
          i_ += n;
        } else {
          ++i_;
        }
      }
      out.append(s_.data() + run, i_ - run);
      if (i_ >= s_.size()) return fault("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return fault("control character (\\u0000-\\u001F) found while parsing a string");
      // The loop above stops at a byte of 0x80 or more only when sequence_length gave 0, so this
      // is malformed UTF-8.
      if (c >= 0x80) return fault("invalid unicode code point");
      // Backslash.
      ++i_;
      if (i_ >= s_.size()) return fault("EOF while parsing a string");
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          int u = hex4();
          // hex4 has already moved past what it read, so the faults from here on pass false;
          // counting another byte would shift the column.
          if (u == -2) return fault("EOF while parsing a string", false);
          if (u < 0) return fault("invalid escape", false);
          std::uint32_t cp = static_cast<std::uint32_t>(u);
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fault("lone leading surrogate in hex escape", false);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.size() - i_ < 2 || s_[i_] != '\\' || s_[i_ + 1] != 'u')
              return fault("unexpected end of hex escape", false);
            i_ += 2;
            int low = hex4();
            if (low == -2) return fault("EOF while parsing a string", false);
            if (low < 0) return fault("invalid escape", false);
            if (low < 0xDC00 || low > 0xDFFF) return fault("lone leading surrogate in hex escape", false);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
          }
          utf::append(out, static_cast<char32_t>(cp));
          break;
        }
        default: return fault("invalid escape", false);
      }
    }
  }

 private:
  std::unexpected<Error> fail() const { return err(error_ + position_suffix(s_, i_)); }

  // Returns false so that a step can store its message and fail in one statement. Callers pass
  // that false on without calling fault again, which keeps the innermost message.
  bool fault(const char* what, bool consume = true) {
    error_ = what;
    // The faulting byte counts as read, unless it ends a line.
    if (consume && i_ < s_.size() && s_[i_] != '\n') ++i_;
    return false;
  }

  void skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }

  bool parse_array(Value& out, Source* src, int depth) {
    // Checked before recursing, so the limit also bounds the call stack: 127 nested brackets are
    // read, the 128th is refused.
    if (depth > kMaxDepth) return fault("recursion limit exceeded");
    ++i_;  // [
    Array items;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      out = Value(std::move(items));
      return true;
    }
    for (;;) {
      skip_ws();
      if (i_ >= s_.size()) return fault("EOF while parsing a list");
      // The element is parsed in place over a null. If it fails, the local list is dropped and
      // `out` stays untouched.
      items.emplace_back();
      Source* child = nullptr;
      if (src) child = &src->children.emplace_back();
      if (!parse_value(items.back(), child, depth)) return false;
      skip_ws();
      if (i_ >= s_.size()) return fault("EOF while parsing a list");
      if (s_[i_] == ']') {
        ++i_;
        break;
      }
      if (s_[i_] != ',') return fault("expected `,` or `]`");
      ++i_;
      skip_ws();
      // Caught here to name the comma; the next round would call the bracket an unexpected value.
      // A text that ends after the comma falls through to the end-of-text check there.
      if (i_ < s_.size() && s_[i_] == ']') return fault("trailing comma");
    }
    out = Value(std::move(items));
    return true;
  }

  bool parse_object(Value& out, Source* src, int depth) {
    if (depth > kMaxDepth) return fault("recursion limit exceeded");
    ++i_;  // {
    Object obj;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      out = Value(std::move(obj));
      return true;
    }
    for (;;) {
      skip_ws();
      if (i_ >= s_.size()) return fault("EOF while parsing an object");
      if (s_[i_] != '"') return fault("key must be a string");
      std::string key;
      if (!parse_string(key)) return false;
      const auto key_end = static_cast<std::uint32_t>(i_);
      skip_ws();
      if (i_ >= s_.size()) return fault("EOF while parsing an object");
      if (s_[i_] != ':') return fault("expected `:`");
      ++i_;
      skip_ws();
      Value v;
      Source child;
      if (!parse_value(v, src ? &child : nullptr, depth)) return false;
      if (src) {
        // Must run before the insert below, which moves `key` away and would make every key look
        // repeated. Children and key_ends stay parallel to the member order: for
        // {"a":1,"b":2,"a":3}, child 0 is replaced by the source of the 3, and the second "a" is
        // noted in repeats.
        if (auto at = obj.index_of(key)) {
          src->children[*at] = std::move(child);
          src->repeats.emplace_back(key, key_end);
        } else {
          src->children.push_back(std::move(child));
          src->key_ends.push_back(key_end);
        }
      }
      // A repeated key keeps its first place and takes the last value.
      obj.insert(std::move(key), std::move(v));
      skip_ws();
      if (i_ >= s_.size()) return fault("EOF while parsing an object");
      if (s_[i_] == '}') {
        ++i_;
        break;
      }
      if (s_[i_] != ',') return fault("expected `,` or `}`");
      ++i_;
      skip_ws();
      if (i_ < s_.size() && s_[i_] == '}') return fault("trailing comma");
    }
    out = Value(std::move(obj));
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool parse_number(Value& out) {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= s_.size()) return fault("EOF while parsing a value");
    if (!is_digit(s_[i_])) return fault("invalid number");
    bool overflow = false;
    std::uint64_t magnitude = 0;
    // A leading zero must be the whole integer part: "0" and "0.5" pass, "01" is a fault.
    if (s_[i_] == '0') {
      ++i_;
      if (i_ < s_.size() && is_digit(s_[i_])) return fault("invalid number");
    } else {
      while (i_ < s_.size() && is_digit(s_[i_])) {
        const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
        // Tests before multiplying, so the sum never wraps. 18446744073709551615 still fits; with
        // a last digit of 6 the limit drops to 1844674407370955160, the flag is set and the number
        // is read as a double.
        if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
        else magnitude = magnitude * 10 + d;
        ++i_;
      }
    }
    bool is_float = false;
    bool negative_exponent = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= s_.size()) return fault("EOF while parsing a value");
      if (!is_digit(s_[i_])) return fault("invalid number");
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) {
        negative_exponent = s_[i_] == '-';
        ++i_;
      }
      if (i_ >= s_.size()) return fault("EOF while parsing a value");
      if (!is_digit(s_[i_])) return fault("invalid number");
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    if (!is_float && !overflow) {
      if (!negative) {
        out = Value(magnitude);
        return true;
      }
      // The bound is 2^63, the magnitude of the smallest int64. Negating in unsigned arithmetic
      // avoids signed overflow for that value.
      if (magnitude != 0 && magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        out = Value(static_cast<std::int64_t>(0 - magnitude));
        return true;
      }
      // "-0" and negative integers below int64 become doubles.
    }
    double d = 0;
    // Converts again from the sign onwards, not from `magnitude`, so "-0" keeps its sign.
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small to represent reads as zero; too large is a fault.
      if (!negative_exponent) return fault("number out of range", false);
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last) {
      return fault("invalid number", false);
    }
    out = Value(d);
    return true;
  }

  // Returns the value of four hex digits, -2 when fewer than four bytes are left, or -1 at a bad
  // digit, which is then already consumed.
  int hex4() {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return -2;
    }
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return -1;
    }
    return v;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string error_;
};

}  // namespace

std::string position_suffix(std::string_view text, std::size_t consumed) {
  if (consumed > text.size()) consumed = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < consumed; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
}

Result<Value> parse_text(std::string_view text, Source* source) { return Parser(text).run(source); }

}  // namespace detail

Result<Value> parse(std::string_view text) { return detail::parse_text(text, nullptr); }

// Views the bytes in place without copying them.
Result<Value> parse(std::span<const std::uint8_t> bytes) {
  return detail::parse_text(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), nullptr);
}

// ---- Cursor ----------------------------------------------------------------

void Cursor::skip_ws() {
  while (i_ < s_.size()) {
    const char c = s_[i_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++i_;
  }
}

// A zero byte in the text also gives 0, so this result alone does not prove the end; Cursor::end
// compares the offset as well.
char Cursor::peek() {
  skip_ws();
  return i_ < s_.size() ? s_[i_] : '\0';
}

bool Cursor::enter(char open) {
  if (peek() != open || depth_ >= kMaxDepth) return false;
  ++i_;
  ++depth_;
  return true;
}

// Counts the depth back down on closing, so calls must pair with enter, and `close` must match the
// bracket opened. At the end of the text the first call still reports `more`; reading the element
// then fails.
bool Cursor::next(char close, bool& first, bool& more) {
  const char c = peek();
  if (c == close) {
    ++i_;
    --depth_;
    more = false;
    return true;
  }
  if (!first) {
    if (c != ',') return false;
    ++i_;
    if (peek() == close) return false;  // a trailing comma
  }
  first = false;
  more = true;
  return true;
}

// The length of the string starting at the opening quote at `at` when it is
// plain ASCII without escapes (then its bytes are its text); none otherwise.
static std::optional<std::size_t> plain_string(std::string_view s, std::size_t at) {
  // An unterminated string also gives none, which leaves the refusal to the full parser.
  for (std::size_t k = at + 1; k < s.size(); ++k) {
    while (k + 8 <= s.size() && !words::needs_json_look(words::load8(s.data() + k))) k += 8;
    if (k == s.size()) break;
    const auto c = static_cast<unsigned char>(s[k]);
    if (c == '"') return k - at - 1;
    if (c == '\\' || c < 0x20 || c >= 0x80) return std::nullopt;
  }
  return std::nullopt;
}

bool Cursor::key(std::string_view& out) {
  if (peek() != '"') return false;
  // A plain key is a view into the text itself. Others are decoded into key_, which a later such
  // key overwrites. The 2 covers both quotes.
  if (auto n = plain_string(s_, i_)) {
    out = s_.substr(i_ + 1, *n);
    i_ += *n + 2;
  } else {
    if (!string(key_)) return false;
    out = key_;
  }
  if (peek() != ':') return false;
  ++i_;
  return true;
}

bool Cursor::null() {
  // substr shortens at the end of the text, so a cut-off word compares unequal instead of reading
  // past it.
  if (peek() != 'n' || s_.substr(i_, 4) != "null") return false;
  i_ += 4;
  return true;
}

bool Cursor::boolean(bool& out) {
  const char c = peek();
  const std::string_view word = c == 't' ? "true" : "false";
  if ((c != 't' && c != 'f') || s_.substr(i_, word.size()) != word) return false;
  i_ += word.size();
  out = c == 't';
  return true;
}

bool Cursor::string(std::string& out) {
  if (peek() != '"') return false;
  if (auto n = plain_string(s_, i_)) {
    out.assign(s_.data() + i_ + 1, *n);
    i_ += *n + 2;
    return true;
  }
  // parse_string appends, so old content must go first. After a failure `out` may hold part of the
  // string.
  out.clear();
  detail::Parser p(s_, i_);
  if (!p.parse_string(out)) return false;
  i_ = p.pos();
  return true;
}

// Moves the cursor past the number and writes `out` only on success; a refusal has skipped at most
// whitespace.
bool Cursor::integer(std::int64_t& out) {
  const char c = peek();
  const bool negative = c == '-';
  std::size_t k = i_ + (negative ? 1 : 0);
  const auto digit = [&](std::size_t at) { return at < s_.size() && s_[at] >= '0' && s_[at] <= '9'; };
  if (!digit(k)) return false;
  std::uint64_t magnitude = 0;
  if (s_[k] == '0') {
    ++k;
  } else {
    for (; digit(k); ++k) {
      const auto d = static_cast<std::uint64_t>(s_[k] - '0');
      if (magnitude > (UINT64_MAX - d) / 10) return false;
      magnitude = magnitude * 10 + d;
    }
  }
  // A fraction, an exponent or a leading zero before more digits: not a
  // plain integer (or not JSON at all).
  if (digit(k) || (k < s_.size() && (s_[k] == '.' || s_[k] == 'e' || s_[k] == 'E'))) return false;
  // The negative side reaches one further: 9223372036854775808 is refused, but with a minus sign
  // it is accepted.
  const auto limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  if (magnitude > limit || (negative && magnitude == 0)) return false;
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  i_ = k;
  return true;
}

bool Cursor::value(Value& out) {
  if (peek() == '\0') return false;
  detail::Parser p(s_, i_);
  // Passing depth_ makes the limit span both readers: with 127 levels open a number is still read,
  // but "[]" is refused.
  if (!p.parse_value(out, nullptr, depth_)) return false;
  i_ = p.pos();
  return true;
}

bool Cursor::skip() {
  // Builds the whole value before dropping it, so skipping checks as much, and costs as much, as
  // reading.
  Value dropped;
  return value(dropped);
}

bool Cursor::end() { return peek() == '\0' && i_ == s_.size(); }

}  // namespace plumwick::json
