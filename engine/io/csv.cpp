/*
 * Turns numbers into display text and delimited bytes into records. The number functions all build
 * on format_number, which covers the special values. The reader decodes the bytes, settles the
 * delimiter, then runs one pass over the characters with a few state flags, and finally trims
 * empty records from the end.
 */
#include "engine/io/csv.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/io/text.h"

namespace plumwick::io::csv {

std::string format_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Also catches negative zero, which to_chars would write as "-0".
  if (x == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

namespace {

const char* currency_symbol(std::string_view code) {
  static constexpr std::pair<std::string_view, const char*> kSymbols[] = {
      {"eur", "€"}, {"usd", "$"},   {"gbp", "£"},  {"jpy", "¥"}, {"cny", "CN¥"},
      {"inr", "₹"}, {"brl", "R$"},  {"rub", "₽"},  {"krw", "₩"},
  };
  for (const auto& [c, s] : kSymbols)
    if (c == code) return s;
  return nullptr;
}

std::string with_commas(double x) {
  if (!std::isfinite(x)) return format_number(x);
  // The largest double has 309 integer digits; with the point and ten decimals that is 320
  // characters, so the buffer suffices.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.10f", std::fabs(x));
  std::string_view s(buf);
  const std::size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  std::string out;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: 1234567.5 gives
    // "1,234,567.5".
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  if (!frac.empty()) {
    out += '.';
    out += frac;
  }
  // A tiny negative value whose ten decimals are all zero prints as "0" without a sign.
  if (x < 0 && out != "0") out.insert(out.begin(), '-');
  return out;
}

}  // namespace

std::string number_text(double x, const std::optional<std::string>& format) {
  if (format) {
    if (const char* symbol = currency_symbol(*format)) {
      std::string t = format_number(x);
      if (x >= 0) return symbol + t;
      if (!t.empty() && t[0] == '-') t.erase(0, 1);
      return "-" + std::string(symbol) + t;
    }
    if (*format == "percent") {
      // Rounding to nine decimals removes binary noise: 0.07 * 100 is 7.000000000000001, which
      // becomes "7%".
      const double v = std::floor(x * 100 * 1'000'000'000 + 0.5) / 1'000'000'000;
      return format_number(v) + "%";
    }
    if (*format == "number_commas") return with_commas(x);
  }
  return format_number(x);
}

Records read_table_records(std::string_view bytes, int delimiter) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const Chars chars = utf8_to_chars(bytes);
  const std::u32string_view text(chars.data(), chars.size());
  Records out;
  out.delimiter = delimiter < 0 ? detect_delimiter(text) : static_cast<char32_t>(delimiter);
  const char32_t delim = out.delimiter;
  // A tab is no blank when it is the delimiter, or empty fields would be swallowed.
  const auto blank = [&](char32_t c) { return c == U' ' || (c == U'\t' && delim != U'\t'); };

  std::string field;
  Record record;
  bool in_quotes = false, at_start = true, quoted = false, open = false;
  const auto end_field = [&] {
    record.push_back(std::move(field));
    // A moved-from string has no guaranteed content, so it is cleared before reuse.
    field.clear();
    at_start = true;
    quoted = false;
  };
  const auto end_record = [&] {
    end_field();
    out.records.push_back(std::move(record));
    record.clear();
    open = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // Set by each character and reset by end_record, so a final line break adds no extra record
    // while a last line without one is still stored after the loop.
    open = true;
    if (in_quotes) {
      if (c == U'"') {
        if (i + 1 < text.size() && text[i + 1] == U'"') {
          field += '"';
          ++i;
        } else {
          in_quotes = false;
          quoted = true;
        }
      } else if (c == U'\r') {
        // CR and CR LF inside quotes are both stored as a single LF.
        field += '\n';
        if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
      } else {
        utf::append(field, c);
      }
      continue;
    }
    if (c == delim) {
      end_field();
    } else if (c == U'\n' || c == U'\r') {
      if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
      end_record();
    } else if (c == U'"' && at_start) {
      in_quotes = true;
      at_start = false;
    } else if (at_start && blank(c)) {
      // Blanks before an opening quote are dropped; before anything else
      // they belong to the field.
      std::size_t j = i;
      while (j < text.size() && blank(text[j])) ++j;
      if (j < text.size() && text[j] == U'"') {
        // Steps to just before the quote. The loop's increment then lands on it with at_start
        // still true, so it opens a quoted field.
        i = j - 1;
      } else {
        for (; i < j; ++i) utf::append(field, text[i]);
        --i;
        at_start = false;
      }
    } else if (quoted && blank(c)) {
      // Blanks after a closing quote are dropped.
    } else {
      // A quote that is not at the start of its field ends up here as an ordinary character, as in
      // ab"c.
      utf::append(field, c);
      at_start = false;
    }
  }
  if (open) end_record();
  // Only the tail is trimmed; empty records between filled ones stay, so row positions are kept.
  while (!out.records.empty()) {
    const Record& last = out.records.back();
    bool empty = true;
    for (const std::string& f : last) empty = empty && f.empty();
    if (!empty) break;
    out.records.pop_back();
  }
  return out;
}

std::vector<std::string> row_cells(const Record& record, std::size_t first, std::size_t end) {
  std::vector<std::string> out;
  for (std::size_t i = first; i < end; ++i) out.push_back(i < record.size() ? record[i] : std::string());
  return out;
}

}  // namespace plumwick::io::csv
