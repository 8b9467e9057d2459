/*
 * Turns formula source into tokens that carry canonical text and a source range in UTF-16 units.
 * The source is first decoded into code points with a parallel table of offsets. A loop then skips
 * blanks and comments, picks a reader by the next character, and lets that reader advance the
 * shared position past its token. The first error ends the run and discards the tokens gathered so
 * far.
 */
#include "engine/db/formula/lexer.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "crdt/units/text_units.h"

namespace plumwick::formula {

namespace {

// Combining marks are not among these categories, so a name ends before one.
bool is_letter(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return true;
    default: return false;
  }
}

// Accepts decimal digits of every script. Names may contain them, but number() refuses any outside
// ASCII.
bool is_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

bool is_blank(char32_t c) {
  // The two listed code points lack the Unicode White_Space property, so they need their own test.
  return c == 0x200B || c == 0xFEFF || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_name_char(char32_t c) { return is_letter(c) || is_digit(c) || c == '_' || c == '$'; }

bool is_hex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code point that closes a text opened by `open`, and a second one
// where two do; none when `open` opens nothing.
std::optional<std::pair<char32_t, char32_t>> closers(char32_t open) {
  // Straight and curly double quotes may close each other. Where just one closer exists it is
  // given twice, so text() can compare against both without a special case.
  switch (open) {
    case U'"': return std::pair{U'"', U'\u201D'};
    case U'\'': return std::pair{U'\'', U'\''};
    case U'\u2018': return std::pair{U'\u2019', U'\u2019'};
    case U'\u201C': return std::pair{U'\u201D', U'"'};
    case U'\u201E': return std::pair{U'\u201C', U'\u201C'};
    default: return std::nullopt;
  }
}

// The canonical text of a one-character symbol; empty for any other
// character.
std::string_view single_symbol(char32_t c) {
  // Typographic operators fold into their ASCII forms, and a lone `=` means comparison. A lone `&`
  // or `|` has no entry and so ends as an error in symbol().
  switch (c) {
    case '+': return "+";
    case '-': return "-";
    case '*': return "*";
    case '/': return "/";
    case '%': return "%";
    case '^': return "^";
    case '(': return "(";
    case ')': return ")";
    case '[': return "[";
    case ']': return "]";
    case ',': return ",";
    case '.': return ".";
    case '?': return "?";
    case ':': return ":";
    case '<': return "<";
    case '>': return ">";
    case '!': return "!";
    case '=': return "==";
    case U'\u2260': return "!=";
    case U'\u2264': return "<=";
    case U'\u2265': return ">=";
    case U'\u00D7': return "*";
    case U'\u00F7': return "/";
    case U'\u2212': return "-";
    case U'\u00B7': return "*";
    default: return {};
  }
}

// An empty result sends symbol() on to try the first character alone.
std::string_view pair_symbol(char32_t a, char32_t b) {
  if (b == '=') {
    if (a == '=') return "==";
    if (a == '!') return "!=";
    if (a == '<') return "<=";
    if (a == '>') return ">=";
  }
  if (a == '&' && b == '&') return "and";
  if (a == '|' && b == '|') return "or";
  if (a == '<' && b == '>') return "!=";
  return {};
}

// Where the first significant digit of a plain decimal literal stands
// relative to the decimal point, exponent included: positive for values of
// at least one, zero or negative below.
long decimal_magnitude(std::string_view literal) {
  // Examples: `123.4` gives 3, `0.05` gives -1, and `0.001e400` gives 400 - 2 = 398.
  std::size_t e = literal.find_first_of("eE");
  long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = literal.substr(e + 1);
    bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    // Exponents beyond this range only push the same way further.
    for (char c : digits) exponent = std::min<long>(exponent * 10 + (c - '0'), 1'000'000);
    if (negative) exponent = -exponent;
    literal = literal.substr(0, e);
  }
  std::size_t dot = literal.find('.');
  std::string_view whole = literal.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : literal.substr(dot + 1);
  std::size_t lead = whole.find_first_not_of('0');
  if (lead != std::string_view::npos) return static_cast<long>(whole.size() - lead) + exponent;
  std::size_t zeros = fraction.find_first_not_of('0');
  // Without a nonzero digit the value is zero whatever its exponent, so it is placed far below
  // one.
  if (zeros == std::string_view::npos) return -1'000'000;
  return exponent - static_cast<long>(zeros);
}

// Positions inside the class are code point indexes; offsets_ translates them to UTF-16 units when
// a token or error is made.
class Lexer {
 public:
  explicit Lexer(std::string_view source) {
    std::size_t i = 0;
    std::int32_t offset = 0;
    while (i < source.size()) {
      char32_t c = utf::next_or_replacement(source, i);
      cps_.push_back(c);
      offsets_.push_back(offset);
      // A code point outside the basic plane takes two UTF-16 units, so a letter, an emoji and a
      // letter get offsets 0, 1 and 3, with 4 as the total.
      offset += utf::is_astral(c) ? 2 : 1;
    }
    // The extra entry gives a token that reaches the end of the source a valid end offset, and
    // gives length() a value for empty source.
    offsets_.push_back(offset);
  }

  FormulaResult<std::vector<Token>> run() {
    std::vector<Token> out;
    for (;;) {
      if (auto e = skip_blanks_and_comments(); !e) return std::unexpected(e.error());
      if (pos_ >= cps_.size()) {
        out.push_back(Token{Token::Kind::End, {}, 0, length(), length()});
        return out;
      }
      const char32_t c = cps_[pos_];
      // The digit test comes first, so `.5` is a number while `.name` begins with a symbol. text()
      // relies on closers() having matched here, as it dereferences that result unchecked.
      FormulaResult<Token> token = is_digit(c) || (c == '.' && pos_ + 1 < cps_.size() && is_digit(cps_[pos_ + 1]))
                                       ? number()
                                   : closers(c)                            ? text()
                                   : is_letter(c) || c == '_' || c == '$' ? name()
                                                                           : symbol();
      if (!token) return std::unexpected(std::move(token).error());
      out.push_back(std::move(*token));
    }
  }

 private:
  std::int32_t length() const { return offsets_.back(); }
  // Reads 0 past the end, which lets callers look ahead freely.
  char32_t at(std::size_t i) const { return i < cps_.size() ? cps_[i] : 0; }
  std::string slice(std::size_t from, std::size_t to) const {
    return utf::encode(std::span<const char32_t>(cps_.data() + from, to - from));
  }

  FormulaResult<void> skip_blanks_and_comments() {
    while (pos_ < cps_.size()) {
      const char32_t c = cps_[pos_];
      if (is_blank(c)) {
        ++pos_;
      } else if (c == '/' && at(pos_ + 1) == '/' && pos_ + 1 < cps_.size()) {
        pos_ += 2;
        while (pos_ < cps_.size() && cps_[pos_] != '\n') ++pos_;
      } else if (c == '/' && at(pos_ + 1) == '*' && pos_ + 1 < cps_.size()) {
        std::size_t i = pos_ + 2;
        while (i + 1 < cps_.size() && !(cps_[i] == '*' && cps_[i + 1] == '/')) ++i;
        if (i + 1 >= cps_.size()) return std::unexpected(FormulaError::at("expected", {"*/"}, length(), length()));
        pos_ = i + 2;
      } else {
        break;
      }
    }
    return {};
  }

  FormulaResult<Token> number() {
    const std::size_t begin = pos_;
    std::size_t i = pos_;
    while (i < cps_.size() && is_digit(cps_[i])) ++i;
    // A dot followed by a letter is left for a member call: `2.round()` yields `2`, `.`, `round`.
    // Otherwise the dot belongs to the number, even with no digits after it.
    if (at(i) == '.' && i < cps_.size()) {
      if (i + 1 == cps_.size()) {
        ++i;
      } else if (!is_letter(cps_[i + 1])) {
        ++i;
        while (i < cps_.size() && is_digit(cps_[i])) ++i;
      }
    }
    // The exponent is taken only when a digit follows the optional sign; in `2em` the number stops
    // at `2` and `em` becomes a name.
    if ((at(i) == 'e' || at(i) == 'E') && i < cps_.size()) {
      std::size_t j = i + 1;
      if (at(j) == '+' || at(j) == '-') ++j;
      if (j < cps_.size() && is_digit(cps_[j])) {
        while (j < cps_.size() && is_digit(cps_[j])) ++j;
        i = j;
      }
    }
    pos_ = i;
    Token t{Token::Kind::Number, slice(begin, i), 0, offsets_[begin], offsets_[i]};
    const auto bad = [&] { return std::unexpected(FormulaError::at("invalid_number", {t.text}, t.start, t.end)); };
    for (std::size_t k = begin; k < i; ++k)
      if (cps_[k] > 0x7F) return bad();
    std::string_view digits = t.text;
    if (digits.ends_with('.')) digits.remove_suffix(1);
    // from_chars reads neither a leading "." nor a lone one the same way
    // everywhere; a leading zero keeps the reading plain.
    std::string buffer = digits.starts_with('.') ? "0" + std::string(digits) : std::string(digits);
    double v = 0;
    auto [end, ec] = std::from_chars(buffer.data(), buffer.data() + buffer.size(), v, std::chars_format::general);
    // from_chars reports overflow and underflow with the same code, so the magnitude decides:
    // `1e400` gives 401 and is an error, `1e-400` gives -399 and becomes zero.
    if (ec == std::errc::result_out_of_range) {
      // Too small reads as zero (the nearest value); too large is infinite.
      if (decimal_magnitude(buffer) > 0) return bad();
      v = 0;
    } else if (ec != std::errc() || end != buffer.data() + buffer.size() || !std::isfinite(v)) {
      return bad();
    }
    t.value = v;
    return t;
  }

  FormulaResult<Token> text() {
    const std::size_t begin = pos_;
    const auto [close_a, close_b] = *closers(cps_[pos_]);
    std::string content;
    std::size_t i = pos_ + 1;
    for (;;) {
      if (i >= cps_.size()) return std::unexpected(FormulaError::at("unterminated_string", {}, offsets_[begin], length()));
      const char32_t c = cps_[i];
      // Tested before escapes, so a closer belongs to the content only when a backslash precedes
      // it. Line breaks need no escape.
      if (c == close_a || c == close_b) break;
      if (c != '\\') {
        utf::append(content, c);
        ++i;
        continue;
      }
      // A backslash at the very end leads to the unterminated error on the next pass.
      if (i + 1 >= cps_.size()) {
        content += '\\';
        ++i;
        continue;
      }
      const char32_t e = cps_[i + 1];
      if (e == 'n') {
        content += '\n';
      } else if (e == 'r') {
        content += '\r';
      } else if (e == 't') {
        content += '\t';
      } else if (e == 'u') {
        const auto bad = [&] {
          return std::unexpected(FormulaError::at("unexpected_char", {"\\u"}, offsets_[i], offsets_[i + 2]));
        };
        // The escape takes six code points: backslash, `u` and four hex digits.
        if (i + 6 > cps_.size()) return bad();
        char32_t v = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
          const char32_t h = cps_[k];
          if (!is_hex(h)) return bad();
          v = v * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        // Surrogates are not characters by themselves, so a pair written as two escapes is refused
        // too.
        if (v >= 0xD800 && v <= 0xDFFF) return bad();
        utf::append(content, v);
        i += 6;
        continue;
      } else {
        // Any other escaped character stands for itself, which covers quotes and the backslash.
        utf::append(content, e);
      }
      i += 2;
    }
    pos_ = i + 1;
    // The range includes both quotes; the token's text does not.
    return Token{Token::Kind::Text, std::move(content), 0, offsets_[begin], offsets_[pos_]};
  }

  // Words such as `and` or `true` are not told apart here; they come out as plain names.
  FormulaResult<Token> name() {
    const std::size_t begin = pos_;
    while (pos_ < cps_.size() && is_name_char(cps_[pos_])) ++pos_;
    return Token{Token::Kind::Name, slice(begin, pos_), 0, offsets_[begin], offsets_[pos_]};
  }

  FormulaResult<Token> symbol() {
    const std::size_t begin = pos_;
    // Pairs go first, or `<=` would split into `<` and `==`. The range follows the source, not the
    // canonical text: `&&` covers two units though its text is `and`.
    if (pos_ + 1 < cps_.size()) {
      if (std::string_view s = pair_symbol(cps_[pos_], cps_[pos_ + 1]); !s.empty()) {
        pos_ += 2;
        return Token{Token::Kind::Symbol, std::string(s), 0, offsets_[begin], offsets_[pos_]};
      }
    }
    std::string_view s = single_symbol(cps_[pos_]);
    if (s.empty())
      return std::unexpected(
          FormulaError::at("unexpected_char", {slice(begin, begin + 1)}, offsets_[begin], offsets_[begin + 1]));
    ++pos_;
    return Token{Token::Kind::Symbol, std::string(s), 0, offsets_[begin], offsets_[pos_]};
  }

  std::vector<char32_t> cps_;
  std::vector<std::int32_t> offsets_;
  std::size_t pos_ = 0;
};

}  // namespace

// The constructor decodes the whole source, so the lexer keeps no view of it.
FormulaResult<std::vector<Token>> lex(std::string_view source) { return Lexer(source).run(); }

}  // namespace plumwick::formula
