// Payloads of the suite's actions: the records a request's payload is read
// into, their checks, and the one entry point that decides by the action
// which record and which rules apply.
//
// A record is read from a JSON value in its object form (keys matched byte
// for byte, an unknown key refusing the record) or its array form (values in
// field order). Reading gives the record or a fault text worded as the
// suite's peers word it ("missing field `title`", "invalid type: null,
// expected a string"...). The checks then hold each field to its limits and
// give `bad_payload` with a Spanish message. Reading and checking never
// change the payload: a sender sends it and a receiver hands it on as it
// came.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/json/json.h"
#include "link/message.h"

namespace plumwick::link {

// A record, or the fault text of its reading.
template <class T>
using ReadResult = std::expected<T, std::string>;

// Where the content of a request comes from.
struct Source {
  std::string kind;
  std::optional<std::string> link;
  std::optional<std::string> label;
  std::optional<std::string> date;
  static ReadResult<Source> from_value(json::Value value);
  bool operator==(const Source&) const = default;
};

// A file handed over with a request: a staged file (`path`) or, from a
// phone, a content URI (`uri`).
struct Attachment {
  std::string name;
  std::string mime;
  std::optional<std::string> path;
  std::optional<std::string> uri;
  std::optional<std::uint64_t> size;
  static ReadResult<Attachment> from_value(json::Value value);
  bool operator==(const Attachment&) const = default;
};

// A mail recipient or an event's attendee.
struct Person {
  std::string email;
  std::string name;
  static ReadResult<Person> from_value(json::Value value);
  bool operator==(const Person&) const = default;
};

// ---- This application's actions ----

// "app.open"
struct AppOpen {
  std::optional<std::string> link;
  static ReadResult<AppOpen> from_value(json::Value value);
};

// "note.create"
struct NoteCreate {
  std::string title;
  std::string body_md;
  std::optional<Source> source;
  std::vector<Attachment> attachments;
  std::optional<std::string> kind;
  static ReadResult<NoteCreate> from_value(json::Value value);
  LinkResult<void> check() const;
};

// "note.search"
struct NoteSearch {
  std::string q;
  std::optional<std::uint32_t> limit;
  static ReadResult<NoteSearch> from_value(json::Value value);
  LinkResult<void> check() const;
};

// "note.export"
struct NoteExport {
  std::string link;
  std::optional<std::string> format;
  static ReadResult<NoteExport> from_value(json::Value value);
  LinkResult<void> check() const;
};

// "note.sticky.put"
struct StickyPut {
  std::string id;
  std::string text;
  std::optional<std::string> color;
  std::optional<std::int64_t> base_rev;
  static ReadResult<StickyPut> from_value(json::Value value);
  LinkResult<void> check() const;
};

// "note.sticky.delete"
struct StickyDelete {
  std::string id;
  std::int64_t base_rev = 0;
  static ReadResult<StickyDelete> from_value(json::Value value);
  LinkResult<void> check() const;
};

// ---- The other applications' actions ----

// "calendar.create"
struct CalendarCreate {
  std::string title;
  std::string start;
  std::optional<std::string> end;
  bool all_day = false;
  std::optional<std::string> tzid;
  std::string location;
  std::string description;
  std::optional<std::string> url;
  std::vector<Person> attendees;
  std::optional<Source> source;
  static ReadResult<CalendarCreate> from_value(json::Value value);
  LinkResult<void> check() const;
};

// "calendar.import_ics"
struct CalendarImportIcs {
  std::optional<std::string> ics;
  std::optional<Attachment> file;
  std::optional<Source> source;
  static ReadResult<CalendarImportIcs> from_value(json::Value value);
  LinkResult<void> check() const;
};

// "mail.compose"
struct MailCompose {
  std::vector<Person> to;
  std::vector<Person> cc;
  std::string subject;
  std::string body_text;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> from_address;
  std::vector<Attachment> attachments;
  std::optional<Source> source;
  static ReadResult<MailCompose> from_value(json::Value value);
  LinkResult<void> check() const;
};

// "talk.share"
struct TalkShare {
  std::string text;
  std::optional<std::string> title;
  std::optional<std::string> format;
  std::optional<std::string> link;
  std::vector<Attachment> attachments;
  std::optional<Source> source;
  static ReadResult<TalkShare> from_value(json::Value value);
  LinkResult<void> check() const;
};

// ---- Checks ----

// The payload check of a message whose action is known and whose payload is
// an object: the reads without payload must be empty ("las lecturas van sin
// payload"), the actions with a record must read as it and pass its rules,
// every other action passes.
LinkResult<void> parse_payload(std::string_view action, const json::Object& payload);

LinkResult<void> check_source(const std::optional<Source>& source);
LinkResult<void> check_attachment(const Attachment& attachment);
LinkResult<void> check_attachments(const std::vector<Attachment>& attachments);
LinkResult<void> check_people(const std::vector<Person>& people, std::string_view field);

// "https://" with something after it, or a suite application's scheme and a
// colon with something after it; at most 2,048 bytes, no space or control
// character.
bool is_valid_link(std::string_view text);
// YYYY-MM-DD (only when `all_day`), or a full RFC 3339 date and time with
// its zone.
bool is_valid_time(std::string_view text, bool all_day);
bool is_valid_email(std::string_view text);
bool has_white_space(std::string_view text);
// The name rule of attachments and staged files: 1 to 255 bytes of UTF-8,
// not "." or "..", without "/", "\\" or a control character (U+0000-U+001F,
// U+007F-U+009F).
bool is_valid_file_name(std::string_view text);
// The text without the white space (Unicode White_Space) at both ends.
std::string_view trim_white_space(std::string_view text);

LinkError bad_payload(std::string message);
LinkError bad_payload_from_json(std::string fault);

inline constexpr std::uint64_t kMaxAttachmentBytes = 52'428'800;

}  // namespace plumwick::link
