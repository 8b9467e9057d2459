// Form encoding and the text of a run's link mark.
#include <cstdio>

#include "engine/io/bridge.h"
#include "engine/io/text.h"

namespace plumwick::io {

namespace {
// Gives -1 for a character that is no hex digit, which form_urldecode turns into a failed decode.
// Both letter cases are read.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> form_urldecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t k = 0; k < text.size(); ++k) {
    char c = text[k];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%') {
      // An escape needs two more characters after the percent sign, so "%4" at the end of the text
      // fails the whole decode.
      if (k + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[k + 1]), lo = hex_value(text[k + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      bytes += static_cast<char>(hi * 16 + lo);
      k += 2;
    } else {
      bytes += c;
    }
  }
  // Converted only once all bytes are joined, since one character may be spread over several
  // escapes, as in "%C3%A9".
  return chars_to_utf8(utf8_to_chars(bytes));
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  // Read as unsigned so that a byte above 0x7F prints as two hex digits and fits buf: 0xC3 becomes
  // "%C3".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// A mark value that is neither string, boolean nor number gives no target, the same as a missing
// mark.
std::optional<std::string> mark_link_target(const MarkMap& marks) {
  auto it = marks.find("link");
  if (it == marks.end()) return std::nullopt;
  const json::Value& v = it->second;
  if (auto s = v.as_string()) return std::string(*s);
  if (auto b = v.as_bool()) return *b ? "true" : "false";
  if (v.is_number()) return json::to_text(v);
  return std::nullopt;
}

}  // namespace plumwick::io
