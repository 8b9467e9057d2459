// The link's error value.
//
// Every failure of the suite link that can reach another application is a
// `LinkError`: one of thirteen kinds, each with a snake_case wire code (the
// "code" of an error reply) and a Spanish display text (its "msg").
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "common/error.h"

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
  static LinkError unsupported_version(std::uint32_t v) { return LinkError(Kind::unsupported_version, {}, v); }
  static LinkError bad_id() { return LinkError(Kind::bad_id, {}, 0); }
  static LinkError disabled() { return LinkError(Kind::disabled, {}, 0); }
  // The kinds that carry a text.
  static LinkError with_text(Kind kind, std::string text) { return LinkError(kind, std::move(text), 0); }
  static LinkError bad_json(std::string text) { return with_text(Kind::bad_json, std::move(text)); }
  static LinkError unknown_app(std::string id) { return with_text(Kind::unknown_app, std::move(id)); }
  static LinkError not_served(std::string action) { return with_text(Kind::not_served, std::move(action)); }
  static LinkError io(std::string text) { return with_text(Kind::io, std::move(text)); }
  // An I/O failure of the platform, carrying the platform's own text.
  static LinkError from_io(const std::error_code& ec) { return io(ec.message()); }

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

// What a link request gets when no account of this application can serve
// it: io "sin cuenta".
LinkError err_no_account();

}  // namespace plumwick::link
