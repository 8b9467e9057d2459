// The link's records and its error value.
//
// One request (`Message`) and one answer (`Reply`) cross a connection, each
// as one line of compact JSON. Every failure of the suite link that can
// reach another application is a `LinkError`: one of thirteen kinds, each
// with a snake_case wire code (the "code" of an error reply) and a Spanish
// display text (its "msg").
//
// The readers are strict: at most 262,144 bytes, 127 levels of nesting,
// unknown members refused. A request line that repeats a key keeps its last
// value; a reply line that repeats one is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <cerrno>
#include <system_error>

#include "common/error.h"
#include "crdt/json/json.h"

namespace plumwick::link {

class LinkError {
 public:
  // In wire order; the numbers are part of the protocol's table.
  enum class Kind : std::uint8_t {
    too_big,              // size in bytes
    bad_json,             // text
    unsupported_version,  // version
    bad_id,
    unknown_app,     // application id
    unknown_action,  // action name
    not_served,      // action name
    bad_payload,     // text
    denied,          // text
    not_installed,   // text
    disabled,
    transport,  // text
    io,         // text
  };

  static LinkError too_big(std::uint64_t size) { return LinkError(Kind::too_big, {}, size); }
  static LinkError unsupported_version(std::uint64_t v) { return LinkError(Kind::unsupported_version, {}, v); }
  static LinkError bad_id() { return LinkError(Kind::bad_id, {}, 0); }
  static LinkError disabled() { return LinkError(Kind::disabled, {}, 0); }
  // The kinds that carry a text.
  static LinkError with_text(Kind kind, std::string text) { return LinkError(kind, std::move(text), 0); }
  static LinkError bad_json(std::string text) { return with_text(Kind::bad_json, std::move(text)); }
  static LinkError unknown_app(std::string id) { return with_text(Kind::unknown_app, std::move(id)); }
  static LinkError not_served(std::string action) { return with_text(Kind::not_served, std::move(action)); }
  static LinkError unknown_action(std::string action) { return with_text(Kind::unknown_action, std::move(action)); }
  static LinkError bad_payload(std::string text) { return with_text(Kind::bad_payload, std::move(text)); }
  static LinkError denied(std::string text) { return with_text(Kind::denied, std::move(text)); }
  static LinkError not_installed(std::string text) { return with_text(Kind::not_installed, std::move(text)); }
  static LinkError transport(std::string text) { return with_text(Kind::transport, std::move(text)); }
  static LinkError io(std::string text) { return with_text(Kind::io, std::move(text)); }
  // An I/O failure of the platform, carrying the platform's own text.
  static LinkError from_io(const std::error_code& ec) { return io(ec.message()); }
  // The failure `errno` names now.
  static LinkError from_errno() { return from_io(std::error_code(errno, std::generic_category())); }

  Kind kind() const { return kind_; }
  // The carried text (empty for the kinds without one).
  const std::string& text() const { return text_; }
  // The carried size or version.
  std::uint64_t number() const { return number_; }

  // The wire code: "too_big", "bad_json", ... "io".
  std::string_view code() const;
  // The display text: "mensaje demasiado grande (N bytes)", ... "E/S: TEXT".
  std::string fmt() const;
  // The interface's form: "CODE: DISPLAY TEXT".
  Error to_error() const;

  bool operator==(const LinkError&) const = default;

 private:
  LinkError(Kind kind, std::string text, std::uint64_t number)
      : kind_(kind), text_(std::move(text)), number_(number) {}

  Kind kind_;
  std::string text_;
  std::uint64_t number_;
};

template <class T>
using LinkResult = Checked<T, LinkError>;

inline std::unexpected<LinkError> fail(LinkError e) { return std::unexpected<LinkError>(std::move(e)); }

// The longest request or reply line the readers take, in bytes.
inline constexpr std::size_t kMaxLine = 262'144;

// A request: {v, id, from, action, payload}.
struct Message {
  std::uint32_t v = 1;
  std::string id;      // 8 to 64 of A-Z a-z 0-9 "-"
  std::string from;    // a short id once read (a reverse-DNS sender is mapped)
  std::string action;  // a row of the suite's action table
  json::Value payload = json::Object{};

  // One line of compact JSON, without a line end.
  std::string to_json() const;
  // Reads and validates one received line (line end already removed).
  static LinkResult<Message> from_json(std::string_view line);
  // Version, id, sender, action, payload object, then the payload's own checks.
  LinkResult<void> validate() const;
  // Version, id, sender, action and that the payload is an object.
  LinkResult<void> validate_frame() const;
  // The payload's own checks, on a message whose frame is valid.
  LinkResult<void> check_payload() const;
  // `validate`, then whether the application `receiver` serves the action.
  LinkResult<void> check_for(std::string_view receiver) const;

  bool operator==(const Message&) const = default;
};

struct ErrorBody {
  std::string code;
  std::string msg;  // empty: not written
  bool operator==(const ErrorBody&) const = default;
};

// An answer: {v, re, ok, result, error}.
struct Reply {
  std::uint32_t v = 1;
  std::string re;  // the id answered; empty when the line had none
  bool ok = true;
  std::optional<json::Value> result;
  std::optional<ErrorBody> error;

  // The answer to `re` carrying `result`.
  static Reply success(std::string_view re, json::Value result);
  // The answer to `re` carrying the error's code and display text.
  static Reply failure(std::string_view re, const LinkError& error);

  std::string to_json() const;
  static LinkResult<Reply> from_json(std::string_view line);

  bool operator==(const Reply&) const = default;
};

// The id an error reply answers for a line that could not be read as a
// message: its "id" member when the line is a JSON object whose "id" is a
// string (taken unchecked), else the empty text.
std::string answerable_id(std::string_view line);

// The payload's own checks, the last step of `Message::validate`: the
// payload module installs them (`set_payload_check(&parse_payload)`). Until
// then every payload object passes.
using PayloadCheck = LinkResult<void> (*)(std::string_view action, const json::Object& payload);
void set_payload_check(PayloadCheck check);

// What a link request gets when no account of this application can serve
// it: io "sin cuenta".
LinkError err_no_account();

}  // namespace plumwick::link
