/*
 * Makes and checks order keys by treating the integer part and the fraction separately.
 * key_between validates its bounds, then tries the cheap answer first, a neighbouring integer part
 * with no fraction, and turns to midpoint only when no such integer fits. n_keys_between calls it
 * repeatedly, chaining outward when a bound is absent and bisecting when both are given. Nothing
 * is kept between calls.
 */
#include "crdt/units/fractional.h"

namespace plumwick::fractional {
namespace {

// Also serves midpoint as the digit just above "z" when there is no upper bound.
constexpr std::size_t kRadix = 62;

char digit_char(std::size_t value) { return kDigits[value]; }

std::unexpected<Error> invalid_key(std::string_view key) {
  return err("clave no válida: " + std::string(key));
}

std::unexpected<Error> not_below(std::string_view a, std::string_view b) {
  return err(std::string(a) + " >= " + std::string(b));
}

// Length of the integer part announced by `head`, or 0 when it is no letter.
std::size_t integer_length(char head) {
  // The length counts the head itself: "a" gives 2 and "z" gives 27. Upper case runs the other
  // way, "Z" 2 and "A" 27, so among those heads a longer integer part sorts lower.
  if (head >= 'a' && head <= 'z') return static_cast<std::size_t>(head - 'a') + 2;
  if (head >= 'A' && head <= 'Z') return static_cast<std::size_t>('Z' - head) + 2;
  return 0;
}

bool ends_in_zero(std::string_view s) { return !s.empty() && s.back() == '0'; }

}  // namespace

std::optional<int> digit_index(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return std::nullopt;
}

std::string smallest_integer() { return "A" + std::string(26, '0'); }

Result<std::string> integer_part(std::string_view key) {
  if (key.empty()) return err("clave vacía");
  const std::size_t length = integer_length(key[0]);
  if (length == 0) {
    // Name the whole (possibly multi-byte) head character.
    std::size_t n = 1;
    while (n < key.size() && (static_cast<unsigned char>(key[n]) & 0xC0) == 0x80) ++n;
    return err("cabeza no válida: " + std::string(key.substr(0, n)));
  }
  // "b1" fails here, because "b" announces three characters.
  if (length > key.size()) return err("parte entera no válida: " + std::string(key));
  return std::string(key.substr(0, length));
}

Result<void> validate_key(std::string_view key) {
  if (key.empty()) return invalid_key(key);
  for (char c : key)
    if (!digit_index(c)) return invalid_key(key);
  // The bare smallest integer is refused because nothing sorts between it and the low end;
  // followed by a fraction it is accepted.
  if (key == smallest_integer()) return invalid_key(key);
  const std::string integer = PW_TRY(integer_part(key));
  // Only the fraction is tested, so "a0" passes and "a00" does not.
  if (ends_in_zero(key.substr(integer.size()))) return invalid_key(key);
  return {};
}

// Adds one from the last digit leftwards, carrying past each "z": "a9" gives "aA", "az" gives
// "b00", "Yzz" gives "Z0" and "Zz" gives "a0".
std::optional<std::string> increment_integer(std::string_view x) {
  if (x.empty()) return std::nullopt;
  const char head = x[0];
  std::string digits(x.substr(1));
  for (std::size_t i = digits.size(); i-- > 0;) {
    const auto d = digit_index(digits[i]);
    if (!d) return std::nullopt;
    if (*d + 1 < static_cast<int>(kRadix)) {
      digits[i] = digit_char(static_cast<std::size_t>(*d + 1));
      return std::string(1, head) + digits;
    }
    digits[i] = '0';
  }
  // Every digit carried over: the next integer is one digit longer or shorter.
  if (head == 'Z') return std::string("a0");
  if (head == 'z') return std::nullopt;
  if (!integer_length(head)) return std::nullopt;
  const char next = static_cast<char>(head + 1);
  if (next >= 'b' && next <= 'z') {
    digits += '0';
  } else if (!digits.empty()) {
    digits.pop_back();
  }
  return std::string(1, next) + digits;
}

// Mirror of increment_integer, borrowing past each "0": "b00" gives "az", "a0" gives "Zz" and "Z0"
// gives "Yzz".
std::optional<std::string> decrement_integer(std::string_view x) {
  if (x.empty()) return std::nullopt;
  const char head = x[0];
  std::string digits(x.substr(1));
  for (std::size_t i = digits.size(); i-- > 0;) {
    const auto d = digit_index(digits[i]);
    if (!d) return std::nullopt;
    if (*d > 0) {
      digits[i] = digit_char(static_cast<std::size_t>(*d - 1));
      return std::string(1, head) + digits;
    }
    digits[i] = 'z';
  }
  if (head == 'A') return std::nullopt;
  if (head == 'a') return std::string("Zz");
  if (!integer_length(head)) return std::nullopt;
  const char prev = static_cast<char>(head - 1);
  if (prev >= 'a' && prev <= 'y') {
    if (!digits.empty()) digits.pop_back();
  } else {
    digits += 'z';
  }
  return std::string(1, prev) + digits;
}

Result<std::string> midpoint(std::string_view a, std::optional<std::string_view> b) {
  // Each round settles a prefix of the result and goes on with the rest of
  // both fractions (a loop, so long keys cannot exhaust the stack).
  std::string out;
  for (;;) {
    if (b && a >= *b) return not_below(a, *b);
    if (ends_in_zero(a) || (b && ends_in_zero(*b))) return err("cero final");
    if (b) {
      // A missing digit of a counts as "0", so "" and "01" share the prefix "0" and go on as ""
      // and "1". The checks above keep b from being used up here.
      std::size_t n = 0;
      while (n < b->size() && (n < a.size() ? a[n] : '0') == (*b)[n]) ++n;
      if (n > 0) {
        out.append(b->substr(0, n));
        // a may be shorter than the shared prefix, and substr beyond its end would throw.
        a = n < a.size() ? a.substr(n) : std::string_view();
        b = b->substr(n);
        continue;
      }
    }
    const auto value = [](std::string_view s) -> Result<int> {
      if (s.empty()) return 0;
      if (auto d = digit_index(s[0])) return *d;
      return err("clave no válida: " + std::string(s));
    };
    const int da = PW_TRY(value(a));
    const int db = b ? PW_TRY(value(*b)) : static_cast<int>(kRadix);
    // With room between the digits, one digit finishes the result. Rounding up keeps it from being
    // "0": no bounds at all give (0 + 62 + 1) / 2 = 31, "V".
    if (db - da > 1) {
      out += digit_char(static_cast<std::size_t>((da + db + 1) / 2));
      return out;
    }
    // The digits are adjacent, but b goes on after its first, so that digit alone lies between:
    // "V" and "W5" give "W".
    if (b && b->size() > 1) {
      out += (*b)[0];
      return out;
    }
    // Keeping a's digit already puts the result below b, so b no longer limits the rest: "V" and
    // "W" give "V", then "VV".
    out += digit_char(static_cast<std::size_t>(da));
    a = a.empty() ? a : a.substr(1);
    b = std::nullopt;
  }
}

Result<std::string> key_between(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  if (a) PW_TRY(validate_key(*a));
  if (b) PW_TRY(validate_key(*b));
  if (a && b && *a >= *b) return not_below(*a, *b);
  if (!a && !b) return std::string("a0");
  if (!a) {
    const std::string ib = PW_TRY(integer_part(*b));
    const std::string_view fb = b->substr(ib.size());
    // No integer part lies lower, so the room has to come from below b's fraction.
    if (ib == smallest_integer()) return ib + PW_TRY(midpoint("", fb));
    // Dropping b's fraction is enough to go below it: "a1V" gives "a1".
    if (ib.size() < b->size()) return ib;
    if (auto lower = decrement_integer(ib)) return *lower;
    return err("no se puede decrementar " + std::string(*b));
  }
  const std::string ia = PW_TRY(integer_part(*a));
  const std::string_view fa = a->substr(ia.size());
  if (!b) {
    if (auto higher = increment_integer(ia)) return *higher;
    // Past the largest integer part, keys grow through the fraction instead.
    return ia + PW_TRY(midpoint(fa, std::nullopt));
  }
  const std::string ib = PW_TRY(integer_part(*b));
  const std::string_view fb = b->substr(ib.size());
  if (ia == ib) return ia + PW_TRY(midpoint(fa, fb));
  const auto i = increment_integer(ia);
  if (!i) return err("no se puede incrementar " + std::string(*a));
  // The next integer fits only if it is still below b: "a1" and "a3" give "a2", but "a1" and "a2"
  // fall through to "a1V".
  if (*i < *b) return *i;
  return ia + PW_TRY(midpoint(fa, std::nullopt));
}

Result<std::vector<std::string>> n_keys_between(std::optional<std::string_view> a,
                                                std::optional<std::string_view> b, std::size_t n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  if (n == 1) {
    out.push_back(PW_TRY(key_between(a, b)));
    return out;
  }
  out.reserve(n);
  if (!b) {
    std::string c = PW_TRY(key_between(a, std::nullopt));
    out.push_back(c);
    for (std::size_t i = 1; i < n; ++i) {
      c = PW_TRY(key_between(c, std::nullopt));
      out.push_back(c);
    }
    return out;
  }
  // Keys are made downwards from b, each below the last, and reversed at the end to come out
  // ascending.
  if (!a) {
    std::string c = PW_TRY(key_between(std::nullopt, b));
    out.push_back(c);
    for (std::size_t i = 1; i < n; ++i) {
      c = PW_TRY(key_between(std::nullopt, c));
      out.push_back(c);
    }
    return std::vector<std::string>(out.rbegin(), out.rend());
  }
  // Splitting around a middle key keeps the recursion depth near log2 of n; for n = 4, two keys go
  // below c and one above.
  const std::string c = PW_TRY(key_between(a, b));
  const std::size_t lower = n / 2;
  out = PW_TRY(n_keys_between(a, c, lower));
  out.push_back(c);
  for (std::string& k : PW_TRY(n_keys_between(c, b, n - 1 - lower))) out.push_back(std::move(k));
  return out;
}

}  // namespace plumwick::fractional
