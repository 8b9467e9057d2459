// The canonical writer, the pretty writer and the text form of doubles.
#include <charconv>
#include <cmath>

#include "common/words.h"
#include "crdt/json/json.h"
#include "crdt/units/text_units.h"

namespace plumwick::json {
namespace {

// The longest 64-bit unsigned value has 20 digits, so 24 bytes always hold it and the error code
// needs no check. to_chars writes no terminating zero, so the text is appended up to r.ptr.
void write_unsigned(std::uint64_t n, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void write_negative(std::int64_t n, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// JSON has no spelling for NaN or the infinities, and the names format_number gives them would
// break the text, so they are caught here and become null.
void write_double(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  out += format_number(d);
}

// The kind is dereferenced without a check: the value must be a number, which write_compact
// ensures by testing kind() first.
void write_scalar(const Value& v, std::string& out) {
  switch (*v.number_kind()) {
    case NumberKind::unsigned_int: write_unsigned(*v.as_u64(), out); break;
    case NumberKind::negative_int: write_negative(*v.as_i64(), out); break;
    case NumberKind::floating: write_double(*v.as_double(), out); break;
  }
}

void write_compact(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::null: out += "null"; return;
    case Kind::boolean: out += *v.as_bool() ? "true" : "false"; return;
    case Kind::number: write_scalar(v, out); return;
    case Kind::string: write_string(*v.string_ptr(), out); return;
    case Kind::array: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_compact(e, out);
      }
      out += ']';
      return;
    }
    case Kind::object: {
      out += '{';
      bool first = true;
      // Members go out in the order the Object iterates them; nothing is sorted here, so the
      // canonical order rests on that container.
      for (const auto& [key, value] : *v.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(key, out);
        out += ':';
        write_compact(value, out);
      }
      out += '}';
      return;
    }
  }
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Empty containers stay on one line, and scalars fall through to write_compact. For [1,[]] at
// depth 0 the lines are "[", "  1,", "  []" and "]".
void write_pretty(const Value& v, std::string& out, int depth) {
  if (const Array* a = v.as_array()) {
    if (a->empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const Value& e : *a) {
      if (!first) out += ',';
      first = false;
      newline(out, depth + 1);
      write_pretty(e, out, depth + 1);
    }
    newline(out, depth);
    out += ']';
    return;
  }
  if (const Object* o = v.as_object()) {
    if (o->empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, value] : *o) {
      if (!first) out += ',';
      first = false;
      newline(out, depth + 1);
      write_string(key, out);
      out += ": ";
      write_pretty(value, out, depth + 1);
    }
    newline(out, depth);
    out += '}';
    return;
  }
  write_compact(v, out);
}

}  // namespace

// Works from the shortest digits and a decimal exponent e, then places the point itself. The
// result always shows a fraction, so a double stays distinguishable from an integer: 5 gives
// "5.0".
std::string format_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Negative zero equals zero, so the x < 0 test further down would lose its sign; signbit keeps
  // it.
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";

  // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t epos = sci.find('e');
  std::string digits;
  digits.reserve(20);
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int e = 0;
  // from_chars accepts a minus sign but no plus, so "e+03" is read from the "0" and "e-03" from
  // the "-".
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), e);
  const int n = static_cast<int>(digits.size());

  std::string out;
  out.reserve(32);
  if (x < 0) out += '-';
  const double ax = std::fabs(x);
  // Plain notation covers 0.001 up to but not including 1e7: 0.001 stays "0.001", while 1e7
  // becomes "1.0E7".
  if (ax >= 1e-3 && ax < 1e7) {
    // The point falls inside the digits: 1234.5 has digits "12345" and e = 3, so four go before
    // it.
    if (e >= 0 && e + 1 < n) {
      out.append(digits, 0, static_cast<std::size_t>(e + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(e + 1));
    } else if (e >= 0) {
      // All digits lie before the point: 1200 has digits "12", e = 3 and n = 2, so two zeros are
      // added, giving "1200.0".
      out += digits;
      out.append(static_cast<std::size_t>(e + 1 - n), '0');
      out += ".0";
    } else {
      out += "0.";
      // 0.00123 has digits "123" and e = -3, so two zeros follow the point.
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits[0];
  out += '.';
  if (n == 1)
    out += '0';
  else
    out.append(digits, 1);
  out += 'E';
  char ebuf[8];
  auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, e);
  out.append(ebuf, er.ptr);
  return out;
}

// Text from run up to i is pending and is copied in one append when something must be replaced, or
// at the end. Well-formed multi-byte sequences stay in the run unescaped.
void write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < text.size();) {
    // Eight bytes at a time while none of them needs a look of its own.
    while (i + 8 <= text.size() && !words::needs_json_look(words::load8(text.data() + i))) i += 8;
    // The eight-byte skip can land exactly on the end, where reading text[i] would be out of
    // range.
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (const std::size_t n = utf::sequence_length(text, i)) {
        i += n;
        continue;
      }
      // A byte that is not well-formed UTF-8 would make a text no reader
      // accepts: it is written as U+FFFD instead.
      out.append(text.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      // Only one byte is passed, so the next byte is judged afresh and may start a valid sequence.
      run = ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    run = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

// Appends to out and leaves what it already holds in place.
void write(const Value& value, std::string& out) { write_compact(value, out); }

std::string to_text(const Value& value) {
  std::string out;
  out.reserve(128);
  write_compact(value, out);
  return out;
}

std::vector<std::uint8_t> to_bytes(const Value& value) {
  const std::string text = to_text(value);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string to_pretty_text(const Value& value) {
  std::string out;
  out.reserve(128);
  write_pretty(value, out, 0);
  return out;
}

}  // namespace plumwick::json
