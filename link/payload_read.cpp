// Reading the payload records from JSON values, with the fault texts the
// suite's peers produce for the same payloads.
#include <array>
#include <bitset>
#include <cstdio>
#include <limits>

#include "link/payload.h"

namespace plumwick::link {

namespace {

using Fault = std::optional<std::string>;

// ---- Describing values and expectations ----

void append_escaped(std::string& out, std::string_view s) {
  // Iterating as unsigned char keeps bytes from 0x80 up out of the `c < 0x20` test, where a signed
  // char would be negative. UTF-8 text thus passes through unescaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

std::string float_text(double d) {
  std::string s = json::format_number(d);
  // A whole double gets a decimal part so that the fault text does not show it like an integer:
  // "3" becomes "3.0", while "1.5" and "1e30" stay as they are.
  if (s.find_first_of(".eEIN") == std::string::npos) s += ".0";
  return s;
}

std::string integer_text(const json::Value& v) {
  // The unsigned form is tried first because values above the signed 64-bit maximum fit there
  // alone; the signed form serves negative numbers. Call this for integer values, since the second
  // dereference is not tested.
  if (auto u = v.as_u64()) return std::to_string(*u);
  return std::to_string(*v.as_i64());
}

// What was met, as the fault texts describe it.
std::string describe(const json::Value& v) {
  // The dereferences in the cases rely on the kind just matched. Arrays and objects are named
  // without their content, which keeps the fault text short whatever their size.
  switch (v.kind()) {
    case json::Kind::null: return "null";
    case json::Kind::boolean: return std::string("boolean `") + (*v.as_bool() ? "true" : "false") + "`";
    case json::Kind::number:
      if (v.is_integer()) return "integer `" + integer_text(v) + "`";
      return "floating point `" + float_text(*v.as_double()) + "`";
    case json::Kind::string: {
      std::string out = "string \"";
      append_escaped(out, *v.string_ptr());
      out += '"';
      return out;
    }
    case json::Kind::array: return "sequence";
    case json::Kind::object: return "map";
  }
  return "value";
}

std::string wrong_type(const json::Value& v, std::string_view wanted) {
  // For the number 5 where text is needed this gives "invalid type: integer `5`, expected a
  // string". It reads `v`, so it must run before the value is moved from.
  return "invalid type: " + describe(v) + ", expected " + std::string(wanted);
}

std::string out_of_range(const json::Value& v, std::string_view wanted) {
  return "invalid value: integer `" + integer_text(v) + "`, expected " + std::string(wanted);
}

// ---- Field readers ----

Fault read_text(std::string& out, json::Value&& v) {
  std::string* s = v.string_ptr();
  if (!s) return wrong_type(v, "a string");
  // Takes the string out of the value without copying it. On a fault `out` has not been touched.
  out = std::move(*s);
  return std::nullopt;
}

Fault read_opt_text(std::optional<std::string>& out, json::Value&& v) {
  // A null counts as absent and leaves the field empty. Fields read with `read_text` have no such
  // rule: there null is a wrong type.
  if (v.is_null()) return std::nullopt;
  std::string s;
  // Reads into a local string, so that `out` does not become an engaged empty optional when the
  // value is refused.
  if (Fault f = read_text(s, std::move(v))) return f;
  out = std::move(s);
  return std::nullopt;
}

Fault read_bool(bool& out, json::Value&& v) {
  if (!v.is_bool()) return wrong_type(v, "a boolean");
  out = *v.as_bool();
  return std::nullopt;
}

// An integer within [lo, hi]; a double is the wrong type, an integer outside
// the range is out of range.
template <class T>
Fault read_int(T& out, json::Value&& v, std::string_view wanted) {
  if (!v.is_integer()) return wrong_type(v, wanted);
  if (auto u = v.as_u64()) {
    // The comparison is made in 64 bits before narrowing. For a 32-bit field 4294967296 is refused
    // here; the cast alone would turn it into 0.
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range(v, wanted);
    out = static_cast<T>(*u);
    return std::nullopt;
  }
  // An integer that has no unsigned form is negative, so an unsigned T refuses it below: -1 for
  // `limit` gives "invalid value: integer `-1`, expected u32".
  const std::int64_t i = *v.as_i64();
  if constexpr (std::is_unsigned_v<T>) {
    return out_of_range(v, wanted);
  } else {
    // There is no test against a lower limit: the signed T in use is `std::int64_t`, which holds
    // whatever `as_i64` gives.
    out = static_cast<T>(i);
    return std::nullopt;
  }
}

template <class T>
Fault read_opt_int(std::optional<T>& out, json::Value&& v, std::string_view wanted) {
  if (v.is_null()) return std::nullopt;
  T n{};
  if (Fault f = read_int(n, std::move(v), wanted)) return f;
  out = n;
  return std::nullopt;
}

template <class R>
Fault read_nested(std::optional<R>& out, json::Value&& v) {
  if (v.is_null()) return std::nullopt;
  // The nested record goes through the same frame as the outer one, so it may also come as an
  // object or an array. Its fault text is passed up as it is, without the outer field's name.
  auto r = R::from_value(std::move(v));
  if (!r) return std::move(r).error();
  out = std::move(*r);
  return std::nullopt;
}

template <class R>
Fault read_list(std::vector<R>& out, json::Value&& v) {
  json::Array* a = v.as_array();
  // Null is refused here, unlike in the optional readers: a list may be left out, which keeps it
  // empty, but not sent as null.
  if (!a) return wrong_type(v, "a sequence");
  out.clear();
  out.reserve(a->size());
  for (json::Value& e : *a) {
    auto r = R::from_value(std::move(e));
    // The first faulty element ends the reading. Elements already stored stay in `out`, which does
    // no harm because `read_record` then returns the fault and drops the record.
    if (!r) return std::move(r).error();
    out.push_back(std::move(*r));
  }
  return std::nullopt;
}

// ---- The record frame ----

template <std::size_t N>
struct Shape {
  std::string_view name;  // "Source"
  // The position of a key serves three purposes: it is the index given to the field reader, the
  // place of the value in the array form, and the number of the bit in `required`. Reordering keys
  // means changing the switch and the mask with them, and it changes the array form that senders
  // use.
  std::array<std::string_view, N> keys;
  // Bit 0, the rightmost digit of the literal, belongs to the first key: 0b0011 in `StickyPut`
  // requires "id" and "text".
  std::bitset<N> required;
};

template <std::size_t N>
std::string field_list(const Shape<N>& s) {
  auto quoted = [](std::string_view k) { return "`" + std::string(k) + "`"; };
  // The wording depends on the number of keys: "`link`" for one, "`q` or `limit`" for two, "one of
  // `ics`, `file`, `source`" from three on.
  if constexpr (N == 1) {
    return quoted(s.keys[0]);
  } else if constexpr (N == 2) {
    return quoted(s.keys[0]) + " or " + quoted(s.keys[1]);
  } else {
    std::string out = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
      if (i) out += ", ";
      out += quoted(s.keys[i]);
    }
    return out;
  }
}

// Reads `value` into a default record through `field(record, index, value)`,
// in the object form or the array form.
template <class R, std::size_t N, class Field>
ReadResult<R> read_record(const Shape<N>& s, json::Value value, Field field) {
  // Value initialization gives absent fields their defaults: empty texts and lists, unset
  // optionals, `all_day` false.
  R rec{};
  std::bitset<N> seen;
  if (json::Array* a = value.as_array()) {
    const std::size_t given = a->size();
    // Bounded by both lengths, so surplus values are not read. Elements are read before the length
    // is judged, so a wrong type among the first N is reported ahead of a wrong length.
    for (std::size_t i = 0; i < N && i < given; ++i) {
      if (Fault f = field(rec, i, std::move((*a)[i]))) return std::unexpected(std::move(*f));
      seen.set(i);
    }
    if (given > N) {
      return std::unexpected("invalid length " + std::to_string(given) + ", expected fewer elements in array");
    }
    // A short array is accepted when the fields it leaves out are optional: ["t"] is a valid
    // `NoteCreate`, while [] gives "invalid length 0, expected struct NoteCreate with 5 elements".
    for (std::size_t i = given; i < N; ++i) {
      if (s.required[i]) {
        return std::unexpected("invalid length " + std::to_string(given) + ", expected struct " +
                               std::string(s.name) + " with " + std::to_string(N) +
                               (N == 1 ? " element" : " elements"));
      }
    }
    return rec;
  }
  if (json::Object* o = value.as_object()) {
    for (std::size_t m = 0; m < o->size(); ++m) {
      json::Member& member = o->at_index(m);
      std::size_t i = 0;
      while (i < N && s.keys[i] != member.key()) ++i;
      // An unknown key is reported when it is met, before missing fields are looked for: {"x":1}
      // read as `NoteSearch` names `x`, not the absent `q`.
      if (i == N) {
        return std::unexpected("unknown field `" + member.key() + "`, expected " + field_list(s));
      }
      // Moves the value out of the member and leaves its key. The members are read in the object's
      // order, which decides the fault reported when several are wrong.
      if (Fault f = field(rec, i, std::move(member.value))) return std::unexpected(std::move(*f));
      seen.set(i);
    }
    // Missing fields are reported in the order of `keys`, whatever the order in the object: {}
    // read as `StickyPut` names `id`. This runs after the loop because a required key may come
    // last.
    for (std::size_t i = 0; i < N; ++i) {
      if (s.required[i] && !seen[i]) return std::unexpected("missing field `" + std::string(s.keys[i]) + "`");
    }
    return rec;
  }
  // Reached when the value is neither array nor object; nothing has been moved out of it yet, so
  // it can still be described.
  return std::unexpected(wrong_type(value, "struct " + std::string(s.name)));
}

}  // namespace

ReadResult<Source> Source::from_value(json::Value value) {
  // Built on the first call and shared by later ones. `kind` alone is required.
  static const Shape<4> shape{"Source", {"kind", "link", "label", "date"}, 0b0001};
  return read_record<Source>(shape, std::move(value), [](Source& r, std::size_t i, json::Value&& v) -> Fault {
    switch (i) {
      case 0: return read_text(r.kind, std::move(v));
      case 1: return read_opt_text(r.link, std::move(v));
      case 2: return read_opt_text(r.label, std::move(v));
      // `default` takes the last key, and would also take an index added after it, so a new key
      // needs a case of its own.
      default: return read_opt_text(r.date, std::move(v));
    }
  });
}

ReadResult<Attachment> Attachment::from_value(json::Value value) {
  // `path` and `uri` are both optional to the reader; that exactly one must be present is left to
  // `check_attachment`, which refuses with its own message.
  static const Shape<5> shape{"Attachment", {"name", "mime", "path", "uri", "size"}, 0b00011};
  return read_record<Attachment>(shape, std::move(value), [](Attachment& r, std::size_t i, json::Value&& v) -> Fault {
    switch (i) {
      case 0: return read_text(r.name, std::move(v));
      case 1: return read_text(r.mime, std::move(v));
      case 2: return read_opt_text(r.path, std::move(v));
      case 3: return read_opt_text(r.uri, std::move(v));
      default: return read_opt_int(r.size, std::move(v), "u64");
    }
  });
}

ReadResult<Person> Person::from_value(json::Value value) {
  // A missing name stays empty, but a null one is refused, since the name is read as plain text.
  static const Shape<2> shape{"Person", {"email", "name"}, 0b01};
  return read_record<Person>(shape, std::move(value), [](Person& r, std::size_t i, json::Value&& v) -> Fault {
    return i == 0 ? read_text(r.email, std::move(v)) : read_text(r.name, std::move(v));
  });
}

ReadResult<AppOpen> AppOpen::from_value(json::Value value) {
  static const Shape<1> shape{"AppOpen", {"link"}, 0};
  // The index goes unused because the shape has a single key, so a value that gets this far
  // belongs to `link`.
  return read_record<AppOpen>(shape, std::move(value), [](AppOpen& r, std::size_t, json::Value&& v) -> Fault {
    return read_opt_text(r.link, std::move(v));
  });
}

ReadResult<NoteCreate> NoteCreate::from_value(json::Value value) {
  // Just the title is required. To reach `kind` in the array form the fields before it need values
  // their readers take: ["t", "", null, [], "page"], with null fit for `source` but not for
  // `body_md` or `attachments`.
  static const Shape<5> shape{"NoteCreate", {"title", "body_md", "source", "attachments", "kind"}, 0b00001};
  return read_record<NoteCreate>(shape, std::move(value), [](NoteCreate& r, std::size_t i, json::Value&& v) -> Fault {
    switch (i) {
      case 0: return read_text(r.title, std::move(v));
      case 1: return read_text(r.body_md, std::move(v));
      case 2: return read_nested(r.source, std::move(v));
      case 3: return read_list(r.attachments, std::move(v));
      default: return read_opt_text(r.kind, std::move(v));
    }
  });
}

ReadResult<NoteSearch> NoteSearch::from_value(json::Value value) {
  static const Shape<2> shape{"NoteSearch", {"q", "limit"}, 0b01};
  return read_record<NoteSearch>(shape, std::move(value), [](NoteSearch& r, std::size_t i, json::Value&& v) -> Fault {
    // The reader settles type and width, `check()` the limits: 1.5 is refused here as a floating
    // point, while 51 is read and refused later.
    return i == 0 ? read_text(r.q, std::move(v)) : read_opt_int(r.limit, std::move(v), "u32");
  });
}

ReadResult<NoteExport> NoteExport::from_value(json::Value value) {
  static const Shape<2> shape{"NoteExport", {"link", "format"}, 0b01};
  return read_record<NoteExport>(shape, std::move(value), [](NoteExport& r, std::size_t i, json::Value&& v) -> Fault {
    return i == 0 ? read_text(r.link, std::move(v)) : read_opt_text(r.format, std::move(v));
  });
}

ReadResult<StickyPut> StickyPut::from_value(json::Value value) {
  // `base_rev` is optional here, so missing or null leaves it unset, which differs from a base
  // revision of 0.
  static const Shape<4> shape{"StickyPut", {"id", "text", "color", "base_rev"}, 0b0011};
  return read_record<StickyPut>(shape, std::move(value), [](StickyPut& r, std::size_t i, json::Value&& v) -> Fault {
    switch (i) {
      case 0: return read_text(r.id, std::move(v));
      case 1: return read_text(r.text, std::move(v));
      case 2: return read_opt_text(r.color, std::move(v));
      default: return read_opt_int(r.base_rev, std::move(v), "i64");
    }
  });
}

ReadResult<StickyDelete> StickyDelete::from_value(json::Value value) {
  // Both fields are required, and `base_rev` goes through `read_int`, so null is refused instead
  // of counting as absent.
  static const Shape<2> shape{"StickyDelete", {"id", "base_rev"}, 0b11};
  return read_record<StickyDelete>(shape, std::move(value),
                                   [](StickyDelete& r, std::size_t i, json::Value&& v) -> Fault {
                                     return i == 0 ? read_text(r.id, std::move(v))
                                                   : read_int(r.base_rev, std::move(v), "i64");
                                   });
}

ReadResult<CalendarCreate> CalendarCreate::from_value(json::Value value) {
  // Ten keys, of which the mask requires the first two, `title` and `start`.
  static const Shape<10> shape{"CalendarCreate",
                               {"title", "start", "end", "all_day", "tzid", "location", "description", "url",
                                "attendees", "source"},
                               0b0000000011};
  return read_record<CalendarCreate>(shape, std::move(value),
                                     [](CalendarCreate& r, std::size_t i, json::Value&& v) -> Fault {
                                       switch (i) {
                                         case 0: return read_text(r.title, std::move(v));
                                         case 1: return read_text(r.start, std::move(v));
                                         case 2: return read_opt_text(r.end, std::move(v));
                                         // A missing `all_day` means false, but null is a wrong
                                         // type, as are 0 and 1: "invalid type: integer `1`,
                                         // expected a boolean".
                                         case 3: return read_bool(r.all_day, std::move(v));
                                         case 4: return read_opt_text(r.tzid, std::move(v));
                                         case 5: return read_text(r.location, std::move(v));
                                         case 6: return read_text(r.description, std::move(v));
                                         case 7: return read_opt_text(r.url, std::move(v));
                                         case 8: return read_list(r.attendees, std::move(v));
                                         default: return read_nested(r.source, std::move(v));
                                       }
                                     });
}

ReadResult<CalendarImportIcs> CalendarImportIcs::from_value(json::Value value) {
  // Nothing is required, so {} reads without a fault; `check()` then refuses it because neither
  // `ics` nor `file` is there.
  static const Shape<3> shape{"CalendarImportIcs", {"ics", "file", "source"}, 0};
  return read_record<CalendarImportIcs>(shape, std::move(value),
                                        [](CalendarImportIcs& r, std::size_t i, json::Value&& v) -> Fault {
                                          switch (i) {
                                            case 0: return read_opt_text(r.ics, std::move(v));
                                            // A null `file` counts as absent, so a sender may
                                            // write it beside `ics` without breaking the rule that
                                            // one of the two is present.
                                            case 1: return read_nested(r.file, std::move(v));
                                            default: return read_nested(r.source, std::move(v));
                                          }
                                        });
}

ReadResult<MailCompose> MailCompose::from_value(json::Value value) {
  // The mask is 0, so a compose request may carry any subset of the fields, even none.
  static const Shape<8> shape{
      "MailCompose", {"to", "cc", "subject", "body_text", "in_reply_to", "from_address", "attachments", "source"}, 0};
  return read_record<MailCompose>(shape, std::move(value), [](MailCompose& r, std::size_t i, json::Value&& v) -> Fault {
    switch (i) {
      case 0: return read_list(r.to, std::move(v));
      case 1: return read_list(r.cc, std::move(v));
      case 2: return read_text(r.subject, std::move(v));
      case 3: return read_text(r.body_text, std::move(v));
      case 4: return read_opt_text(r.in_reply_to, std::move(v));
      case 5: return read_opt_text(r.from_address, std::move(v));
      case 6: return read_list(r.attachments, std::move(v));
      default: return read_nested(r.source, std::move(v));
    }
  });
}

ReadResult<TalkShare> TalkShare::from_value(json::Value value) {
  // `text` is not required because attachments alone make a valid share. When it is missing it
  // reads as empty, and `check()` then asks for at least one attachment.
  static const Shape<6> shape{"TalkShare", {"text", "title", "format", "link", "attachments", "source"}, 0};
  return read_record<TalkShare>(shape, std::move(value), [](TalkShare& r, std::size_t i, json::Value&& v) -> Fault {
    switch (i) {
      case 0: return read_text(r.text, std::move(v));
      case 1: return read_opt_text(r.title, std::move(v));
      case 2: return read_opt_text(r.format, std::move(v));
      case 3: return read_opt_text(r.link, std::move(v));
      case 4: return read_list(r.attachments, std::move(v));
      default: return read_nested(r.source, std::move(v));
    }
  });
}

}  // namespace plumwick::link
