/*
 * Reads notes from an XML export as a stream and hands each one to a callback when its end tag
 * arrives. XmlPull turns bytes into events, and read_xml_notes passes them to functions that share
 * one XmlNoteReader: a stack of open elements, a text buffer and the state of a base64 decoder.
 * Inside a content element, tags are not opened as elements but appended to the text as markup.
 * When the input breaks off, the notes delivered so far stand, and the unfinished one is delivered
 * too if it holds anything.
 */
#include "engine/io/xml_notes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>

#include "engine/io/html_entities.h"
#include "engine/io/kt.h"
#include "engine/io/text.h"

namespace plumwick::io {

namespace {

// Upper bound at which text and CDATA are cut into pieces, so a large attachment passes through as
// many events instead of one huge string.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kMaxName = 1024;

// Takes an int so that the end-of-input value can be passed and is simply no blank.
bool is_xml_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trimmed(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && is_xml_space(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && is_xml_space(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

std::unexpected<Error> malformed(std::uint64_t offset, std::string_view what) {
  return err("XML mal formado (byte " + std::to_string(offset) + "): " + std::string(what));
}

}  // namespace

// Counts consumed bytes for the positions in error messages; end of input is not counted.
int XmlPull::get() {
  const int c = in_.get();
  if (c != std::char_traits<char>::eof()) ++offset_;
  return c;
}

int XmlPull::peek() { return in_.peek(); }

Result<void> XmlPull::skip_until(std::string_view end) {
  std::size_t matched = 0;
  while (true) {
    const int c = get();
    if (c == std::char_traits<char>::eof()) return malformed(offset_, "sin cerrar");
    if (static_cast<char>(c) == end[matched]) {
      if (++matched == end.size()) return {};
    } else {
      matched = static_cast<char>(c) == end[0] ? 1 : 0;
    }
  }
}

// Expects "<" as the next byte. Comments, declarations and processing instructions produce no
// event; after them the search goes on through next().
Result<XmlEvent> XmlPull::tag() {
  get();  // '<'
  const int c = peek();
  if (c == std::char_traits<char>::eof()) return malformed(offset_, "etiqueta sin cerrar");
  // A "<" that starts no tag (a blank, a digit, "=" after it) is the
  // character itself, as the applications writing these exports read it;
  // it is handed over as the reference it should have been written as.
  const bool name_start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
  if (!name_start && c != '/' && c != '!' && c != '?') {
    // The count lets read_xml_notes warn about the note concerned.
    ++repaired_;
    // Clearing the flag keeps the blank that follows, so "a < b" does not lose its spacing.
    after_tag_ = false;
    return XmlEvent{XmlEvent::Kind::reference, "lt"};
  }
  if (c == '!') {
    get();
    if (peek() == '-') {
      get();
      if (get() != '-') return malformed(offset_, "comentario");
      PW_TRY(skip_until("-->"));
      return next();
    }
    if (peek() == '[') {
      // The "[" was just peeked, not consumed, so the comparison starts with it.
      for (char expected : std::string_view("[CDATA[")) {
        if (get() != expected) return malformed(offset_, "sección CDATA");
      }
      // The section's content is not read here; the flag makes next() deliver it in pieces.
      in_cdata_ = true;
      return next();
    }
    // A declaration such as DOCTYPE, with an optional internal subset.
    int depth = 0;
    char quote = 0;
    // A ">" ends the declaration only outside quotes and outside the bracketed internal subset. An
    // unmatched "]" leaves the depth at 0.
    while (true) {
      const int d = get();
      if (d == std::char_traits<char>::eof()) return malformed(offset_, "declaración sin cerrar");
      if (quote != 0) {
        if (d == quote) quote = 0;
      } else if (d == '"' || d == '\'') {
        quote = static_cast<char>(d);
      } else if (d == '[') {
        ++depth;
      } else if (d == ']') {
        if (depth > 0) --depth;
      } else if (d == '>' && depth == 0) {
        break;
      }
    }
    after_tag_ = true;
    return next();
  }
  if (c == '?') {
    PW_TRY(skip_until("?>"));
    after_tag_ = true;
    return next();
  }
  XmlEvent ev;
  if (c == '/') {
    get();
    std::string name;
    while (true) {
      const int d = get();
      if (d == std::char_traits<char>::eof()) return malformed(offset_, "etiqueta sin cerrar");
      if (d == '>') break;
      if (name.size() > kMaxName) return malformed(offset_, "nombre demasiado largo");
      name += static_cast<char>(d);
    }
    ev.kind = XmlEvent::Kind::end;
    // Blanks are allowed before the ">", so "</note >" still closes "note".
    ev.value = trimmed(name);
    after_tag_ = true;
    return ev;
  }
  std::string name;
  while (true) {
    const int d = peek();
    if (d == std::char_traits<char>::eof()) return malformed(offset_, "etiqueta sin cerrar");
    if (is_xml_space(d) || d == '/' || d == '>') break;
    if (name.size() > kMaxName) return malformed(offset_, "nombre demasiado largo");
    name += static_cast<char>(get());
  }
  if (name.empty()) return malformed(offset_, "etiqueta sin nombre");
  // The tag is also collected as written, attributes included, because markup inside a note's
  // content is copied from it.
  ev.raw = "<" + name;
  bool raw_whole = true;
  char quote = 0;
  char last = 0;
  while (true) {
    const int d = get();
    if (d == std::char_traits<char>::eof()) return malformed(offset_, "etiqueta sin cerrar");
    if (raw_whole) {
      if (ev.raw.size() < kChunk) {
        ev.raw += static_cast<char>(d);
      } else {
        // A tag longer than kChunk gives up its raw text but is still read to its end.
        raw_whole = false;
      }
    }
    // Quoted text is skipped here, so a ">" in an attribute value does not end the tag and a "/"
    // there does not make it empty: <a href="x/"> is a start tag.
    if (quote != 0) {
      if (d == quote) quote = 0;
      continue;
    }
    if (d == '"' || d == '\'') {
      quote = static_cast<char>(d);
    } else if (d == '>') {
      break;
    }
    if (!is_xml_space(d)) last = static_cast<char>(d);
  }
  // The last non-blank character outside quotes decides, so "<br/>" and "<br / >" both count as
  // empty elements.
  ev.kind = last == '/' ? XmlEvent::Kind::empty : XmlEvent::Kind::start;
  // The oversized tag is replaced by a short one without attributes, so the markup around it stays
  // balanced.
  if (!raw_whole) ev.raw = "<" + name + (last == '/' ? "/>" : ">");
  ev.value = std::move(name);
  after_tag_ = true;
  return ev;
}

// Loops until there is something to report: blank text after a tag and empty CDATA sections are
// passed over. After the last byte the default event marks the end of input.
Result<XmlEvent> XmlPull::next() {
  while (true) {
    if (in_cdata_) {
      std::string chunk;
      // Closing brackets are held back until the next character shows whether they belong to "]]>"
      // or to the text.
      std::size_t brackets = 0;
      while (chunk.size() < kChunk) {
        const int c = get();
        if (c == std::char_traits<char>::eof()) {
          // What the section held so far is still handed over.
          if (!chunk.empty() || brackets > 0) break;
          return malformed(offset_, "sección CDATA sin cerrar");
        }
        if (c == ']') {
          ++brackets;
          continue;
        }
        if (c == '>' && brackets >= 2) {
          // Two brackets belong to the terminator and the others are text: "a]]]>" gives "a]".
          chunk.append(brackets - 2, ']');
          in_cdata_ = false;
          after_tag_ = true;
          break;
        }
        chunk.append(brackets, ']');
        brackets = 0;
        if (c == '\r') {
          // CR and CR LF both become a single line feed; the peek swallows the LF of a pair.
          chunk += '\n';
          if (peek() == '\n') get();
        } else {
          chunk += static_cast<char>(c);
        }
      }
      // Brackets are still pending here only when the input has ended, since adding to the chunk
      // resets their count. The next call then reports the unclosed section.
      if (in_cdata_) chunk.append(brackets, ']');
      if (chunk.empty()) continue;
      return XmlEvent{XmlEvent::Kind::text, std::move(chunk)};
    }
    const int c = peek();
    if (c == std::char_traits<char>::eof()) return XmlEvent{};
    if (c == '<') return tag();
    if (c == '&') {
      get();
      std::string name;
      // Limits the name to 65 characters, so a stray "&" cannot swallow a long run of text.
      while (name.size() <= 64) {
        const int d = peek();
        const bool ok = (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9') || d == '#' ||
                        d == '_' || d == '.' || d == '-' || d == ':';
        if (!ok) break;
        name += static_cast<char>(get());
      }
      // The text after a reference keeps its blanks ("Tom &amp; Jerry").
      after_tag_ = false;
      if (!name.empty() && peek() == ';') {
        get();
        return XmlEvent{XmlEvent::Kind::reference, std::move(name)};
      }
      // A "&" that starts no reference is the character itself, as the
      // applications writing these exports read it.
      return XmlEvent{XmlEvent::Kind::text, "&" + name};
    }
    std::string chunk;
    while (chunk.size() < kChunk) {
      const int d = peek();
      if (d == std::char_traits<char>::eof() || d == '<' || d == '&') break;
      get();
      if (d == '\r') {
        chunk += '\n';
        if (peek() == '\n') get();
      } else {
        chunk += static_cast<char>(d);
      }
    }
    // Drops the blanks that indent text after a tag. When nothing else is left the flag stays set,
    // so blanks that follow in a further piece are dropped as well.
    if (after_tag_) {
      std::size_t lead = 0;
      while (lead < chunk.size() && is_xml_space(static_cast<unsigned char>(chunk[lead]))) ++lead;
      chunk.erase(0, lead);
      if (chunk.empty()) continue;
    }
    after_tag_ = false;
    return XmlEvent{XmlEvent::Kind::text, std::move(chunk)};
  }
}

void xml_notes_reset_note(XmlNoteReader& r) { r.note = XmlNote(); }

void xml_notes_element_start(XmlNoteReader& r, std::string_view name) {
  // Must be read before the push below, while the top of the stack is still the parent.
  const bool parent_is_resource = !r.open.empty() && r.open.back() == "resource";
  r.open.emplace_back(name);
  r.text.clear();
  if (name == "note") {
    xml_notes_reset_note(r);
  } else if (name == "data" && parent_is_resource) {
    // An engaged data buffer switches xml_notes_text from collecting text to decoding base64. A
    // "data" element elsewhere is treated as ordinary text.
    r.data = std::vector<std::uint8_t>();
    r.bits = 0;
    r.bit_count = 0;
  } else if (name == "resource") {
    r.resource = XmlResource();
  }
}

// Appends text to the current element or decodes it as base64. The leftover bits live in the
// reader, so a piece may end in the middle of a group of four characters.
void xml_notes_text(XmlNoteReader& r, std::string_view text) {
  if (!(r.data && !r.open.empty() && r.open.back() == "data")) {
    r.text.append(text);
    return;
  }
  for (char ch : text) {
    std::uint32_t v;
    if (ch >= 'A' && ch <= 'Z') {
      v = static_cast<std::uint32_t>(ch - 'A');
    } else if (ch >= 'a' && ch <= 'z') {
      v = static_cast<std::uint32_t>(ch - 'a' + 26);
    } else if (ch >= '0' && ch <= '9') {
      v = static_cast<std::uint32_t>(ch - '0' + 52);
    } else if (ch == '+' || ch == '-') {
      // The standard and the URL-safe alphabet are both accepted; line breaks, "=" and other
      // characters are skipped.
      v = 62;
    } else if (ch == '/' || ch == '_') {
      v = 63;
    } else {
      continue;
    }
    // For "TW" the values are 19 and 22: bits become 19 * 64 + 22 = 1238 with 12 bits held, 1238
    // >> 4 gives byte 77, and the low 4 bits, value 6, wait for the next character. Masking keeps
    // the register from overflowing.
    r.bits = (r.bits << 6) | v;
    r.bit_count += 6;
    if (r.bit_count >= 8) {
      r.bit_count -= 8;
      r.data->push_back(static_cast<std::uint8_t>(r.bits >> r.bit_count));
      r.bits &= (1u << r.bit_count) - 1;
    }
  }
}

std::string md5_hex(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so the byte 0x3F is written as "3f".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Stores the collected text in the field chosen by the element's name and its parent, so a "title"
// outside a note's direct children is ignored. The element must still be on the stack; it is
// popped at the very end.
void xml_notes_element_end(XmlNoteReader& r, std::string_view name, const std::function<void(XmlNote)>& on_note) {
  std::string text = std::move(r.text);
  r.text.clear();
  const std::string parent = r.open.size() >= 2 ? r.open[r.open.size() - 2] : std::string();
  auto non_empty = [](std::string s) { return s.empty() ? std::nullopt : std::optional<std::string>(std::move(s)); };
  // The whole text must be a number that fits: "12" is accepted, while "12px", empty text and an
  // overflow give nothing.
  auto number = [](const std::string& s) -> std::optional<std::int64_t> {
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  };
  XmlNote& note = r.note;
  if (parent == "note") {
    if (name == "title") note.title = trimmed(text);
    // Content is kept as it stands, without trimming, unlike the other text fields.
    if (name == "content") note.content = std::move(text);
    if (name == "created") note.created = xml_notes_parse_date(text);
    if (name == "updated") note.updated = xml_notes_parse_date(text);
    if (name == "tag") {
      if (auto t = non_empty(trimmed(text))) note.tags.push_back(std::move(*t));
    }
  } else if (parent == "note-attributes") {
    if (name == "reminder-time") note.reminder = xml_notes_parse_date(text);
    if (name == "reminder-done-time") note.reminder_done = xml_notes_parse_date(text);
    if (name == "source-url") note.source = non_empty(trimmed(text));
  } else if (parent == "resource") {
    if (name == "data" && r.data) {
      // Moving the bytes away ends decoding, so later siblings are read as text again. They wait
      // here until the resource closes.
      r.finished_data = std::move(r.data);
      r.data.reset();
    }
    if (name == "mime") {
      if (auto m = non_empty(trimmed(text))) r.resource.mime = std::move(*m);
    }
    if (name == "width") r.resource.width = number(trimmed(text));
    if (name == "height") r.resource.height = number(trimmed(text));
  } else if (parent == "resource-attributes") {
    if (name == "file-name") r.resource.file_name = non_empty(trimmed(text));
  }
  if (name == "resource") {
    // A resource is added to the note only if it had data; the hash is computed from the decoded
    // bytes, not from the base64 text.
    if (r.finished_data) {
      r.resource.data = std::move(*r.finished_data);
      r.resource.hash = md5_hex(r.resource.data);
      note.resources.push_back(std::move(r.resource));
    }
    r.finished_data.reset();
    r.resource = XmlResource();
  }
  if (name == "note") {
    on_note(std::move(r.note));
    // The note was moved from, so it is reset before the next one.
    xml_notes_reset_note(r);
  }
  if (!r.open.empty()) r.open.pop_back();
}

namespace {

bool in_note(const XmlNoteReader& r) { return std::find(r.open.begin(), r.open.end(), "note") != r.open.end(); }

// True directly inside "content" and at any depth of markup below it. The nested tags are counted
// in markup_depth and are not on the stack.
bool in_markup(const XmlNoteReader& r) { return r.markup_depth > 0 || (!r.open.empty() && r.open.back() == "content"); }

}  // namespace

Result<void> read_xml_notes(std::istream& in, const std::function<void(XmlNote)>& on_note,
                            const std::function<void(std::string)>& on_warning) {
  XmlPull pull(in);
  XmlNoteReader reader;
  std::size_t notes = 0;
  std::size_t repaired = 0;
  const auto counted = [&](XmlNote note) {
    ++notes;
    // The parser's count is a running total; comparing it with the value at the previous note
    // limits the warning to repairs made since then.
    if (pull.repaired() > repaired && on_warning)
      on_warning((note.title.empty() ? std::string("nota") : note.title) + ": '<' suelto leído como texto");
    repaired = pull.repaired();
    on_note(std::move(note));
  };
  // The note being read when the export broke off, with what it holds.
  const auto broken_off = [&](const Error& e) -> Result<void> {
    bool partial = in_note(reader);
    // Copied first because the note may be moved away before the warning uses its title.
    const std::string title = reader.note.title;
    if (partial) {
      // The content element has not closed, so its text is still in the buffer and must be put
      // into the note by hand.
      if (in_markup(reader)) reader.note.content = std::move(reader.text);
      const XmlNote& n = reader.note;
      partial = !n.title.empty() || !n.content.empty() || !n.resources.empty();
      if (partial) counted(std::move(reader.note));
    }
    // A partial note was already counted above, so the error is returned only if nothing at all
    // was delivered. Otherwise the call succeeds with a warning.
    if (notes == 0) return std::unexpected(e);
    if (on_warning) on_warning(partial ? title + ": nota incompleta (" + e.message + ")" : e.message);
    return {};
  };
  while (true) {
    auto next = pull.next();
    if (!next) return broken_off(next.error());
    XmlEvent ev = std::move(*next);
    switch (ev.kind) {
      case XmlEvent::Kind::end_of_input:
        // Input that ends inside a note is handled like a syntax error, although the parser itself
        // saw none.
        if (in_note(reader)) return broken_off(Error("XML truncado: nota sin cerrar"));
        return {};
      case XmlEvent::Kind::start:
        // In "<content><b>x</b></content>" the content tag is opened as an element, "<b>" raises
        // the depth to 1 and "</b>" lowers it to 0, both copied as text; "</content>" then arrives
        // at depth 0 and ends the element.
        if (in_markup(reader)) {
          ++reader.markup_depth;
          xml_notes_text(reader, ev.raw);
        } else {
          xml_notes_element_start(reader, ev.value);
        }
        break;
      case XmlEvent::Kind::end:
        if (reader.markup_depth > 0) {
          --reader.markup_depth;
          xml_notes_text(reader, "</" + ev.value + ">");
        } else {
          xml_notes_element_end(reader, ev.value, counted);
        }
        break;
      case XmlEvent::Kind::empty:
        // Outside content an empty element carries no text and is ignored, so it never enters the
        // stack.
        if (in_markup(reader)) xml_notes_text(reader, ev.raw);
        break;
      case XmlEvent::Kind::text: xml_notes_text(reader, ev.value); break;
      case XmlEvent::Kind::reference: {
        const std::string& n = ev.value;
        std::string decoded;
        // A loose "<" reported by the parser as "lt" also passes here, and so is written as "&lt;"
        // within nested markup. Directly inside content, references are decoded, so escaped markup
        // there turns into real tags.
        if (reader.markup_depth > 0) decoded = "&" + n + ";";  // markup keeps its references
        else if (n == "lt") decoded = "<";
        else if (n == "gt") decoded = ">";
        else if (n == "quot") decoded = "\"";
        else if (n == "apos") decoded = "'";
        else if (n == "amp") decoded = "&";
        else decoded = html::decode_entities("&" + n + ";");
        xml_notes_text(reader, decoded);
        break;
      }
    }
  }
}

// Accepts exactly eight digits, "T", six digits and "Z", 16 characters after trimming, and returns
// milliseconds. A day count of 1 with the time 000001 gives (86400 + 1) * 1000 = 86401000.
std::optional<std::int64_t> xml_notes_parse_date(std::string_view text) {
  const std::string t = trimmed(text);
  if (t.size() != 16 || t[8] != 'T' || t[15] != 'Z') return std::nullopt;
  // Checking the digits first means std::stoi below cannot throw or accept a sign.
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14}) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t n) { return std::stoi(t.substr(at, n)); };
  const int y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(9, 2), mi = num(11, 2), s = num(13, 2);
  // Impossible days and times are refused rather than carried over; a seconds value of 60 is
  // refused too.
  if (!kt::valid_day(y, mo, d) || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const std::int64_t days = kt::days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return (days * 86400 + h * 3600 + mi * 60 + s) * 1000;
}

}  // namespace plumwick::io
