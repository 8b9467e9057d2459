// The CSV reader of page-tree tables, the delimiter vote of the table
// reader, UTF-16 units and the CSV writer.
#include <array>

#include "engine/io/csv.h"
#include "engine/io/text.h"

namespace plumwick::io::csv {

namespace {

// The delimiter of the first line outside quotes.
char32_t first_line_delimiter(std::u32string_view text) {
  // A doubled quote toggles twice and changes nothing, and a line break inside quotes does not end
  // the first line.
  bool in_quotes = false;
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  for (char32_t c : text) {
    if (c == U'"') in_quotes = !in_quotes;
    if (in_quotes) continue;
    if (c == U'\r' || c == U'\n') break;
    commas += c == U',';
    semicolons += c == U';';
    tabs += c == U'\t';
  }
  // Ties fall towards the comma: a tab must outnumber both others and a semicolon must outnumber
  // the commas, so "a;b,c" gives a comma.
  if (tabs > std::max(commas, semicolons)) return U'\t';
  if (semicolons > commas) return U';';
  return U',';
}

// A record of empty fields counts as blank. The reader uses this only from the end backwards, so
// blank records between filled ones stay.
bool has_text(const Record& r) {
  for (const std::string& f : r)
    if (!f.empty()) return true;
  return false;
}

}  // namespace

// Gives an error text with the line of the last opening quote, or nothing when the quotes pair up.
// Breaks inside quotes count as lines too, and "\r\n" counts once, at its "\n".
std::optional<std::string> unclosed_quote(std::string_view text) {
  // A quote inside a section either closes it or, doubled, toggles twice.
  std::size_t line = 1, opened_on = 0;
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      open = !open;
      if (open) opened_on = line;
    } else if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++line;
    }
  }
  if (!open) return std::nullopt;
  return "CSV mal formado: comillas sin cerrar desde la línea " + std::to_string(opened_on);
}

// Reads one character at a time with a single flag for quotes. A quote may open in the middle of a
// field: ab"c,d"e is the one field abc,de. An unclosed quote is no error here; the rest of the
// text goes into the last field.
std::vector<Record> read_records(std::string_view text, std::optional<char32_t> delimiter) {
  // The byte order mark would otherwise become part of the first field.
  if (text.size() >= 3 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const Chars chars = utf8_to_chars(text);
  const std::u32string_view t(chars.data(), chars.size());
  const char32_t delim = delimiter ? *delimiter : first_line_delimiter(t);

  std::vector<Record> out;
  Record record;
  std::string field;
  // `started` tells whether anything was read since the last record ended. A final line break
  // therefore adds no record, while a text ending in "a," still gets its empty last field.
  bool in_quotes = false, started = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char32_t c = t[i];
    if (in_quotes) {
      if (c != U'"') {
        utf::append(field, c);
        continue;
      }
      if (i + 1 < t.size() && t[i + 1] == U'"') {
        field += '"';
        ++i;
        continue;
      }
      in_quotes = false;
      continue;  // the next character is read by the rules outside quotes
    }
    started = true;
    if (c == U'"') {
      in_quotes = true;
    } else if (c == delim) {
      record.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // built in it.
      field.clear();
    } else if (c == U'\n' || c == U'\r') {
      if (c == U'\r' && i + 1 < t.size() && t[i + 1] == U'\n') ++i;
      record.push_back(std::move(field));
      field.clear();
      out.push_back(std::move(record));
      record.clear();
      started = false;
    } else {
      utf::append(field, c);
    }
  }
  if (started || !field.empty()) {
    record.push_back(std::move(field));
    out.push_back(std::move(record));
  }
  while (!out.empty() && !has_text(out.back())) out.pop_back();
  return out;
}

// Each candidate is counted outside quotes in the first line, and the lines with that same count
// are its votes. For "a;b,c", "d;e", "f;g" the comma gets one vote and the semicolon three. Equal
// votes go to the higher count in the first line, then to the earlier candidate.
char32_t detect_delimiter(std::u32string_view text) {
  constexpr std::size_t kMaxLines = 20;
  std::vector<std::u32string_view> lines;
  bool in_quotes = false;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size() && lines.size() < kMaxLines; ++i) {
    const char32_t c = text[i];
    if (c == U'"') in_quotes = !in_quotes;
    if (!in_quotes && (c == U'\r' || c == U'\n')) {
      // Empty lines take no place among the twenty; this also drops the empty piece between "\r"
      // and "\n".
      if (i > begin) lines.push_back(text.substr(begin, i - begin));
      begin = i + 1;
      in_quotes = false;
    }
  }
  // The walk reached the end of the text: the unfinished line counts too.
  if (lines.size() < kMaxLines && begin < text.size()) lines.push_back(text.substr(begin));
  if (lines.empty()) return U',';

  const auto count = [](std::u32string_view line, char32_t d) {
    bool q = false;
    std::size_t n = 0;
    for (char32_t c : line) {
      if (c == U'"') q = !q;
      else if (!q && c == d) ++n;
    }
    return n;
  };
  char32_t best = U',';
  std::size_t best_agree = 0, best_first = 0;
  for (char32_t d : {U',', U';', U'\t', U'|'}) {
    const std::size_t first = count(lines[0], d);
    // A candidate missing from the first line cannot win, and when all are missing the comma
    // stays.
    if (first == 0) continue;
    std::size_t agree = 0;
    for (std::u32string_view line : lines) agree += count(line, d) == first;
    if (agree > best_agree || (agree == best_agree && first > best_first)) {
      best = d;
      best_agree = agree;
      best_first = first;
    }
  }
  return best;
}

namespace {

// Bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian. An odd last byte is
// ignored. The casts to unsigned keep bytes from 0x80 up from being sign-extended.
std::vector<std::uint16_t> units(std::string_view bytes, bool little) {
  std::vector<std::uint16_t> out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<std::uint8_t>(bytes[i]), b = static_cast<std::uint8_t>(bytes[i + 1]);
    out.push_back(little ? static_cast<std::uint16_t>(a | (b << 8)) : static_cast<std::uint16_t>((a << 8) | b));
  }
  return out;
}

}  // namespace

std::vector<std::uint16_t> utf16_units_le(std::string_view bytes) { return units(bytes, true); }
std::vector<std::uint16_t> utf16_units_be(std::string_view bytes) { return units(bytes, false); }

// Puts a field in quotes when it holds the delimiter, a quote or a line break, or has white space
// at either end; a"b becomes "a""b". `read_records` with the same delimiter undoes this.
std::string escape_field(std::string_view field, char32_t delimiter) {
  std::string d;
  utf::append(d, delimiter);
  bool quote = field.find(d) != std::string_view::npos || field.find_first_of("\"\r\n") != std::string_view::npos;
  // front() and back() need at least one character, hence the test for an empty field.
  if (!quote && !field.empty()) {
    const Chars c = utf8_to_chars(field);
    quote = is_md_whitespace(c.front()) || is_md_whitespace(c.back());
  }
  if (!quote) return std::string(field);
  std::string out = "\"";
  for (char ch : field) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

// Every record ends in "\r\n", the last one too. A record without fields and one with a single
// empty field both come out as a bare line break.
std::string write_records(const std::vector<Record>& records, char32_t delimiter, bool bom) {
  std::string out = bom ? "\xEF\xBB\xBF" : "";
  std::string d;
  utf::append(d, delimiter);
  for (const Record& r : records) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i) out += d;
      out += escape_field(r[i], delimiter);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace plumwick::io::csv
