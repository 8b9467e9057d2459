// The limits of the payload records, and the payload check by action.
#include <algorithm>
#include <array>
#include <cstddef>

#include "crdt/units/text_units.h"
#include "link/payload.h"
#include "link/suite_apps.h"

namespace plumwick::link {

namespace {

// ---- Text measures (the texts come from the JSON reader: valid UTF-8) ----

std::size_t chars(std::string_view s) {
  // Counts the bytes that are not continuation bytes (10xxxxxx), so "año" gives 3 from its 4
  // bytes. Limits taken through this function are in characters, while those that use `size()` are
  // in bytes; the two must not be swapped when a limit is changed.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Decodes the scalar value that starts at `i` and moves `i` past it.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  // The lead byte tells how many continuation bytes follow, and its remaining bits start the
  // value. "ñ" is C3 B1: `more` is 1, `c` starts as 3, and (3 << 6) | 0x31 gives U+00F1. The loop
  // also stops at the end of the text, so a cut sequence is not read past it.
  int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t c = more == 3 ? b & 0x07 : more == 2 ? b & 0x0F : more == 1 ? b & 0x1F : b;
  while (more-- > 0 && i < s.size()) c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return c;
}

// U+200B lies just past the range that ends at U+200A, so it is not white space here and stays
// when a text is trimmed.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Takes a decoded scalar value, not a byte: the second byte of "É" (C3 89) lies within 0x7F-0x9F
// and would be mistaken for a control character if bytes were tested.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

template <class Pred>
bool any_char(std::string_view s, Pred pred) {
  // The loop has no step of its own because `next_char` moves `i`. An empty text gives false.
  for (std::size_t i = 0; i < s.size();) {
    if (pred(next_char(s, i))) return true;
  }
  return false;
}

// The text without its white space at both ends.
std::string_view trimmed(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    // Decodes on a copy of the index, so `begin` still points at the first character that is not
    // white when the loop breaks.
    std::size_t i = begin;
    if (!is_white(next_char(s, i))) break;
    begin = i;
  }
  std::size_t end = s.size();
  // A text of nothing but white space has left `begin` at the end, so this loop does not run and
  // the result is empty.
  while (end > begin) {
    // Steps back over continuation bytes to find where the last character starts. For U+3000 (E3
    // 80 80) it goes from the second 80 to E3, then decodes the three bytes as one character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    if (!is_white(next_char(s, i))) break;
    end = start;
  }
  // The result is a view into the caller's text and must not outlive it.
  return s.substr(begin, end - begin);
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool valid_sticky_id(std::string_view id) {
  // Bytes and characters are the same count here, since the accepted set is ASCII.
  return id.size() >= 8 && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return is_alnum(c) || c == '-'; });
}

constexpr std::array<std::string_view, 7> kSourceKinds = {"web",   "scan",    "email",    "event",
                                                          "other", "meeting", "recording"};
constexpr std::array<std::string_view, 6> kColors = {"yellow", "pink", "green", "blue", "purple", "glass"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

std::unexpected<LinkError> refuse(std::string message) { return fail(bad_payload(std::move(message))); }

LinkResult<void> check_attachment_list(const std::vector<Attachment>& list) {
  // The count is tested before the elements, so 21 attachments give this message even when one of
  // them is also faulty; 20 pass.
  if (list.size() > 20) return refuse("demasiados adjuntos");
  return check_attachments(list);
}

// Reads a copy of the payload as R, then applies R's rules.
template <class R>
LinkResult<void> read_and_check(const json::Object& payload) {
  // `from_value` moves strings out of the value it is given. The copy made here is what leaves the
  // caller's payload unchanged for sending or handing on.
  auto rec = R::from_value(json::Value(payload));
  if (!rec) return fail(bad_payload_from_json(std::move(rec).error()));
  // Decided at compile time for each R: a record type with a `check()` member has it run, and one
  // without passes as soon as it has been read.
  if constexpr (requires { rec->check(); }) {
    return rec->check();
  } else {
    return {};
  }
}

}  // namespace

LinkError bad_payload(std::string message) { return LinkError::with_text(LinkError::Kind::bad_payload, std::move(message)); }
LinkError bad_payload_from_json(std::string fault) { return bad_payload(std::move(fault)); }

bool has_white_space(std::string_view text) { return any_char(text, is_white); }

bool is_valid_file_name(std::string_view text) {
  // The UTF-8 test has to come before the scan below, because `next_char` decodes without
  // verifying the sequences. The limit of 255 is in bytes, so a name of 128 "ñ" (256 bytes) is
  // refused.
  if (text.empty() || text.size() > 255 || text == "." || text == ".." || !utf::is_valid(text)) return false;
  return !any_char(text, [](char32_t c) { return c == '/' || c == '\\' || is_control(c); });
}

std::string_view trim_white_space(std::string_view text) { return trimmed(text); }

bool is_valid_link(std::string_view text) {
  if (text.size() > 2048) return false;
  if (any_char(text, [](char32_t c) { return c <= 0x20 || (c >= 0x7F && c <= 0x9F); })) return false;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = text.substr(0, colon);
  const std::string_view rest = text.substr(colon + 1);
  if (rest.empty()) return false;
  if (scheme == "https") return rest.size() > 2 && rest.starts_with("//");
  // An application without a scheme cannot match. The two calls of `suite_apps()` must refer to
  // the same container, since their iterators form one range.
  return std::any_of(suite_apps().begin(), suite_apps().end(),
                     [&](const SuiteApp& app) { return app.scheme && *app.scheme == scheme; });
}

bool is_valid_time(std::string_view t, bool all_day) {
  // The length test comes first, so asking for digits beyond the end gives false and reads nothing
  // there.
  auto digits = [&](std::size_t at, std::size_t n) {
    if (t.size() < at + n) return false;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!is_digit(t[i])) return false;
    }
    return true;
  };
  if (!(digits(0, 4) && t.size() >= 10 && t[4] == '-' && digits(5, 2) && t[7] == '-' && digits(8, 2))) return false;
  // A bare date is accepted for all-day values alone, but a full date and time goes on and may
  // pass whatever `all_day` says.
  if (t.size() == 10) return all_day;
  // The shortest full form is 19 characters up to the seconds plus "Z". This length test is also
  // what lets the next line index positions 13 and 16.
  if (t.size() < 20 || (t[10] != 'T' && t[10] != 't')) return false;
  if (!(digits(11, 2) && t[13] == ':' && digits(14, 2) && t[16] == ':' && digits(17, 2))) return false;
  std::size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    const std::size_t start = ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    // A point needs at least one digit after it: "10:00:00.Z" stops here.
    if (i == start) return false;
  }
  // The fraction's digits may have run to the end of the text, which leaves no zone; without this
  // test the next line would read past the end.
  if (i == t.size()) return false;
  if (t[i] == 'Z' || t[i] == 'z') return i + 1 == t.size();
  if (t[i] != '+' && t[i] != '-') return false;
  // A numeric zone such as "+02:00" takes six characters from `i`: sign, hours at `i + 1`, colon
  // at `i + 3`, minutes at `i + 4`. The exact length refuses anything after it.
  return t.size() == i + 6 && digits(i + 1, 2) && t[i + 3] == ':' && digits(i + 4, 2);
}

bool is_valid_email(std::string_view text) {
  const std::string_view t = trimmed(text);
  if (chars(t) > 254) return false;
  // Comma and angle brackets separate addresses and names in a mail header, so an address holding
  // them could be read there as something else.
  if (any_char(t, [](char32_t c) { return is_white(c) || is_control(c) || c == ',' || c == '<' || c == '>'; })) {
    return false;
  }
  const std::size_t at = t.find('@');
  // Needs text on both sides of the "@". An empty or all-white address ends here too, as it has no
  // "@".
  if (at == std::string_view::npos || at == 0 || at + 1 == t.size()) return false;
  return t.find('@', at + 1) == std::string_view::npos;
}

LinkResult<void> check_source(const std::optional<Source>& source) {
  // An absent source is valid, which lets the callers pass their optional field without testing it
  // first.
  if (!source) return {};
  if (!one_of(kSourceKinds, source->kind)) return refuse("source.kind desconocido");
  if (source->link && !is_valid_link(*source->link)) return refuse("source.link no válido");
  if (source->label && chars(*source->label) > 300) return refuse("source.label demasiado largo");
  return {};
}

LinkResult<void> check_attachment(const Attachment& a) {
  if (!is_valid_file_name(a.name)) return refuse("nombre de adjunto no válido");
  if (a.mime.empty() || a.mime.size() > 127 || a.mime.find('/') == std::string::npos) return refuse("mime no válido");
  // Both conditions require the other field to be absent, so an attachment with `path` and `uri`
  // together fails both, as does one with neither.
  const bool path_ok = a.path && !a.uri && !a.path->empty() && a.path->size() <= 4096;
  const bool uri_ok = !a.path && a.uri && a.uri->size() >= 10 && a.uri->size() <= 4096 &&
                      a.uri->starts_with("content://");
  if (!path_ok && !uri_ok) {
    return refuse("el adjunto lleva path (escritorio) o uri content:// (Android), uno de los dos");
  }
  // This is the size the sender states; no file is opened here, and an absent size passes. Exactly
  // 52,428,800 bytes (50 × 1024 × 1024) is still accepted.
  if (a.size && *a.size > kMaxAttachmentBytes) return refuse("adjunto demasiado grande");
  return {};
}

LinkResult<void> check_attachments(const std::vector<Attachment>& attachments) {
  for (const Attachment& a : attachments) {
    // Stops at the first faulty attachment and returns its error. The number of attachments is not
    // limited here but in `check_attachment_list`, which the records use.
    if (auto ok = check_attachment(a); !ok) return ok;
  }
  return {};
}

LinkResult<void> check_people(const std::vector<Person>& people, std::string_view field) {
  // The field's name becomes part of the message, as in "cc: dirección no válida". An empty list
  // passes.
  const std::string name(field);
  if (people.size() > 100) return refuse("demasiados en " + name);
  for (const Person& p : people) {
    if (!is_valid_email(p.email)) return refuse(name + ": dirección no válida");
    if (chars(p.name) > 300) return refuse(name + ": nombre demasiado largo");
  }
  return {};
}

LinkResult<void> NoteCreate::check() const {
  // Measured without the outer white space, so a title of three spaces counts 0 and is refused,
  // while 300 letters between spaces pass.
  const std::size_t n = chars(trimmed(title));
  if (n < 1 || n > 300) return refuse("title vacío o demasiado largo");
  // In bytes, 200 × 1024. A request line holds at most 262,144 bytes, which leaves 57,344 for the
  // other members and the JSON escapes.
  if (body_md.size() > 204'800) return refuse("body_md demasiado largo");
  if (auto ok = check_source(source); !ok) return ok;
  if (auto ok = check_attachment_list(attachments); !ok) return ok;
  if (kind && *kind != "page" && *kind != "checklist") return refuse("kind desconocido");
  return {};
}

LinkResult<void> NoteSearch::check() const {
  const std::size_t n = chars(trimmed(q));
  if (n < 1 || n > 200) return refuse("q vacía o demasiado larga");
  // The reader has already refused negative numbers and fractions; what remains is 0 and values
  // above 50. An absent limit passes.
  if (limit && (*limit < 1 || *limit > 50)) return refuse("limit fuera de 1\u201350");
  return {};
}

LinkResult<void> NoteExport::check() const {
  constexpr std::string_view prefix = "plumwick:page/";
  if (!link.starts_with(prefix)) return refuse("link debe ser plumwick:page/<id>");
  // The view is made before `substr`, so `id` points into `link`. `link.substr(...)` would give a
  // temporary string and leave `id` dangling.
  const std::string_view id = std::string_view(link).substr(prefix.size());
  if (id.empty() || id.size() > 64 ||
      !std::all_of(id.begin(), id.end(), [](char c) { return is_alnum(c) || c == '-' || c == '_'; })) {
    return refuse("id de página no válido");
  }
  if (format && *format != "md") return refuse("format desconocido");
  return {};
}

LinkResult<void> StickyPut::check() const {
  if (!valid_sticky_id(id)) return refuse("id no válido");
  // There is no lower bound: an empty text is a valid sticky.
  if (text.size() > 65'536) return refuse("text demasiado largo");
  if (color && !one_of(kColors, *color)) return refuse("color desconocido");
  if (base_rev && *base_rev < 0) return refuse("base_rev no válido");
  return {};
}

LinkResult<void> StickyDelete::check() const {
  if (!valid_sticky_id(id)) return refuse("id no válido");
  // The reader requires `base_rev` here, so the record's default of 0 does not stand in for a
  // missing one; a 0 comes from the sender.
  if (base_rev < 0) return refuse("base_rev no válido");
  return {};
}

LinkResult<void> MailCompose::check() const {
  // Empty lists pass, as do an empty subject and body, so a draft with no recipient is accepted:
  // the payload {} reads and passes.
  if (auto ok = check_people(to, "to"); !ok) return ok;
  if (auto ok = check_people(cc, "cc"); !ok) return ok;
  // A line break would end the Subject header, and the text after it would be read as further
  // header lines.
  if (chars(subject) > 998 || subject.find_first_of("\n\r") != std::string::npos) return refuse("subject no válido");
  if (body_text.size() > 204'800) return refuse("body_text demasiado largo");
  if (in_reply_to) {
    const std::string& m = *in_reply_to;
    // The white space test matters even with both brackets in place: "<a@b> <c@d>" starts and ends
    // correctly but holds two ids.
    if (m.empty() || !m.starts_with('<') || !m.ends_with('>') || m.size() > 998 || has_white_space(m)) {
      return refuse("in_reply_to debe ser un Message-ID con <>");
    }
  }
  if (from_address && !is_valid_email(*from_address)) return refuse("from_address no válido");
  if (auto ok = check_attachment_list(attachments); !ok) return ok;
  return check_source(source);
}

LinkResult<void> CalendarCreate::check() const {
  const std::size_t n = chars(trimmed(title));
  if (n < 1 || n > 300) return refuse("title vacío o demasiado largo");
  // Start and end are judged with the same `all_day`, so a bare date in either one needs the flag.
  if (!is_valid_time(start, all_day)) return refuse("start no válido (RFC 3339 con zona, o AAAA-MM-DD si all_day)");
  if (end && !is_valid_time(*end, all_day)) return refuse("end no válido");
  // Checks the form of the name; it is not looked up in a time zone table.
  if (tzid && (tzid->empty() || tzid->size() > 64 || any_char(*tzid, [](char32_t c) {
                 return is_white(c) || is_control(c);
               }))) {
    return refuse("tzid no válido");
  }
  if (chars(location) > 300) return refuse("location demasiado largo");
  if (description.size() > 204'800) return refuse("description demasiado largo");
  if (url && !is_valid_link(*url)) return refuse("url no válido");
  if (auto ok = check_people(attendees, "attendees"); !ok) return ok;
  return check_source(source);
}

LinkResult<void> CalendarImportIcs::check() const {
  // Equal presence means both or neither. An empty `ics` counts as present and is refused further
  // down for lacking VCALENDAR.
  if (ics.has_value() == file.has_value()) return refuse("lleva ics (texto) o file (adjunto), uno de los dos");
  if (file) {
    if (auto ok = check_attachment(*file); !ok) return ok;
    // Media types do not depend on case, so a lowered copy is compared and the record keeps its
    // own spelling. Testing the prefix lets parameters through: "Text/Calendar; charset=utf-8"
    // passes.
    std::string mime = file->mime;
    std::transform(mime.begin(), mime.end(), mime.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (!mime.starts_with("text/calendar")) return refuse("file debe ser text/calendar");
  } else if (ics->size() > 204'800 || ics->find("BEGIN:VCALENDAR") == std::string::npos) {
    return refuse("ics vacío, demasiado largo o sin VCALENDAR");
  }
  return check_source(source);
}

LinkResult<void> TalkShare::check() const {
  // A text of white space counts as empty, but one attachment is enough to make the share valid
  // without text.
  if (trimmed(text).empty() && attachments.empty()) return refuse("text vacío y sin adjuntos");
  if (text.size() > 65'536) return refuse("text demasiado largo");
  if (title && chars(*title) > 300) return refuse("title demasiado largo");
  if (format && *format != "plain" && *format != "markdown") return refuse("format desconocido");
  if (link && !is_valid_link(*link)) return refuse("link no válido");
  if (auto ok = check_attachment_list(attachments); !ok) return ok;
  return check_source(source);
}

LinkResult<void> parse_payload(std::string_view action, const json::Object& payload) {
  if (action == "note.pinned" || action == "note.sticky.list" || action == "mail.unread" ||
      action == "calendar.agenda") {
    if (!payload.empty()) return refuse("las lecturas van sin payload");
    return {};
  }
  // `AppOpen` has no `check()`, so the rule for its link stands here instead of going through
  // `read_and_check`.
  if (action == "app.open") {
    auto rec = AppOpen::from_value(json::Value(payload));
    if (!rec) return fail(bad_payload_from_json(std::move(rec).error()));
    if (rec->link && !is_valid_link(*rec->link)) return refuse("link no válido");
    return {};
  }
  if (action == "note.create") return read_and_check<NoteCreate>(payload);
  if (action == "note.search") return read_and_check<NoteSearch>(payload);
  if (action == "note.export") return read_and_check<NoteExport>(payload);
  if (action == "note.sticky.put") return read_and_check<StickyPut>(payload);
  if (action == "note.sticky.delete") return read_and_check<StickyDelete>(payload);
  if (action == "mail.compose") return read_and_check<MailCompose>(payload);
  if (action == "calendar.create") return read_and_check<CalendarCreate>(payload);
  if (action == "calendar.import_ics") return read_and_check<CalendarImportIcs>(payload);
  if (action == "talk.share") return read_and_check<TalkShare>(payload);
  // An action name that matches nothing above passes as well, so whether the action exists has to
  // be settled before this function is called.
  return {};  // "calendar.respond" and the actions without a record
}

}  // namespace plumwick::link
