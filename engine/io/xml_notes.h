// The XML note export read as a stream: a small lenient pull tokenizer (end
// tags close the innermost element whatever their name, DOCTYPE and comments
// skipped, references reported apart, a "&" that starts no reference and a
// "<" that starts no tag read as themselves, no external entities and no
// entity expansion), and the reader
// that builds one `XmlNote` per "note" element and hands it over as soon as
// the element closes. Resource data is decoded from base64 as it arrives, so
// a note's text is never held twice.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace plumwick::io {

struct XmlResource {
  std::optional<std::int64_t> width, height;
  std::vector<std::uint8_t> data;
  std::string hash;  // MD5 of `data`, 32 lower-case hex digits
  std::string mime = "application/octet-stream";
  std::optional<std::string> file_name;
};

struct XmlNote {
  std::optional<std::int64_t> created, updated, reminder, reminder_done;
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  std::vector<XmlResource> resources;
  std::optional<std::string> source;
};

// One pull event of the tokenizer.
struct XmlEvent {
  enum class Kind { start, end, empty, text, reference, end_of_input };
  Kind kind = Kind::end_of_input;
  std::string value;  // element name, text chunk or reference name
  std::string raw;    // a start or empty tag as written, with its attributes
};

class XmlPull {
 public:
  explicit XmlPull(std::istream& in) : in_(in) {}
  // The next event; an error for malformed markup.
  Result<XmlEvent> next();
  // How many "<" that start no tag were read as text so far.
  std::size_t repaired() const { return repaired_; }

 private:
  int get();
  int peek();
  Result<void> skip_until(std::string_view end);
  Result<XmlEvent> tag();
  std::istream& in_;
  std::uint64_t offset_ = 0;
  bool after_tag_ = true;       // leading blanks of the next text are dropped
  std::string pending_cdata_;   // the rest of a CDATA section being read
  bool in_cdata_ = false;
  std::size_t repaired_ = 0;
};

// The reader's state between events: open elements, the collected text, the
// note and the resource being read, and the base64 decoder of resource data.
struct XmlNoteReader {
  std::vector<std::string> open;
  std::string text;
  XmlNote note;
  XmlResource resource;
  std::optional<std::vector<std::uint8_t>> data;
  std::optional<std::vector<std::uint8_t>> finished_data;
  std::uint32_t bits = 0;
  std::uint32_t bit_count = 0;
  // Elements open inside "content": a note whose markup was written as
  // elements rather than as text keeps that markup as its text.
  std::size_t markup_depth = 0;
};

void xml_notes_reset_note(XmlNoteReader& reader);
void xml_notes_element_start(XmlNoteReader& reader, std::string_view name);
void xml_notes_text(XmlNoteReader& reader, std::string_view text);
void xml_notes_element_end(XmlNoteReader& reader, std::string_view name,
                           const std::function<void(XmlNote)>& on_note);

// Reads the whole export; each closed "note" goes to `on_note` in order.
// An export that breaks off or turns malformed after its first note keeps
// what was read: the note being read goes to `on_note` with what it holds,
// and `on_warning` says what was lost. Before any note, that is an error.
Result<void> read_xml_notes(std::istream& in, const std::function<void(XmlNote)>& on_note,
                            const std::function<void(std::string)>& on_warning = {});
// "%Y%m%dT%H%M%SZ" (blanks around allowed), as UTC.
std::optional<std::int64_t> xml_notes_parse_date(std::string_view text);
std::string md5_hex(const std::vector<std::uint8_t>& bytes);

}  // namespace plumwick::io
