/*
 * Converts requests and replies to and from JSON text and checks requests against the suite's
 * table. An incoming request passes size, version, fields, frame, repeated payload keys and the
 * payload check in that order, and the first fault decides the error. Every such error is a
 * LinkError, whose code and display text come from one table and travel in a failed Reply.
 * validate() and check_for() apply the frame and payload checks to a message already in memory.
 * The only shared state is the replaceable payload check.
 */
#include "link/message.h"

#include <array>
#include <atomic>

#include "crdt/json/json_record.h"
#include "link/suite_apps.h"

namespace plumwick::link {

namespace {

struct KindRow {
  std::string_view code;
  std::string_view prefix;  // the display text's fixed part
};

// row() indexes this table with the number of the Kind, so the rows must stand in the order of the
// enum. A new kind needs its row at the same place and a larger array size.
constexpr std::array<KindRow, 13> kKinds{{
    {"too_big", "mensaje demasiado grande ("},
    {"bad_json", "JSON no válido: "},
    {"unsupported_version", "versión del contrato no soportada: "},
    {"bad_id", "id no válido"},
    {"unknown_app", "app desconocida: "},
    {"unknown_action", "acción desconocida: "},
    {"not_served", "la app no atiende "},
    {"bad_payload", "payload no válido: "},
    {"denied", "denegado: "},
    {"not_installed", "no instalada: "},
    {"disabled", "apagado en la app"},
    {"transport", "transporte: "},
    {"io", "E/S: "},
}};

const KindRow& row(LinkError::Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view LinkError::code() const { return row(kind_).code; }

std::string LinkError::fmt() const {
  std::string out(row(kind_).prefix);
  switch (kind_) {
    // The prefix opens a parenthesis that is closed here: 70000 gives "mensaje demasiado grande
    // (70000 bytes)".
    case Kind::too_big: out += std::to_string(number_) + " bytes)"; break;
    case Kind::unsupported_version: out += std::to_string(number_); break;
    case Kind::bad_id:
    // For these two kinds the prefix is already the whole text.
    case Kind::disabled: break;
    default: out += text_; break;
  }
  return out;
}

Error LinkError::to_error() const { return Error(std::string(code()) + ": " + fmt()); }

LinkError err_no_account() { return LinkError::io("sin cuenta"); }

// ---- Records ----------------------------------------------------------------

namespace {

// Atomic because it can be replaced while other threads check messages. Null means that payloads
// get no check beyond being an object.
std::atomic<PayloadCheck> payload_check{nullptr};

bool valid_id(std::string_view id) {
  // Both ends are allowed: "abc-1234" with 8 characters passes, "abc-123" with 7 does not. The
  // ranges below are plain ASCII, so the locale has no influence.
  if (id.size() < 8 || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<Message> message_from(const json::Node& root) {
  json::Record r(root, "Message", 5);
  Message m;
  m.v = r.req<std::uint32_t>("v");
  m.id = r.req<std::string>("id");
  m.from = r.req<std::string>("from");
  m.action = r.req<std::string>("action");
  // An absent payload becomes an empty object, which satisfies the object test in
  // validate_frame().
  m.payload = r.get_or<json::Value>("payload", json::Object{});
  PW_TRY(r.deny_unknown().finish());
  return m;
}

// Looks at the keys of this one object only. reply_from() and error_body_from() each call it for
// their own level, so a key repeated inside "result" is not refused here.
Result<void> no_repeats(const json::Node& node) {
  if (auto* repeats = node.repeats(); repeats && !repeats->empty())
    return std::unexpected(node.fault("duplicate field `" + repeats->front().first + "`"));
  return {};
}

// The first key given twice in any object of `node`, depth first.
std::optional<std::string> first_repeat(const json::Node& node) {
  // An object's own keys come before those of its members: {"a":{"b":1,"b":2},"c":1,"c":2} reports
  // "c", not "b".
  if (auto* repeats = node.repeats(); repeats && !repeats->empty()) return repeats->front().first;
  if (const json::Object* o = node->as_object()) {
    for (std::size_t i = 0; i < o->size(); ++i)
      if (auto key = first_repeat(node.member_at(i))) return key;
  } else if (const json::Array* a = node->as_array()) {
    for (std::size_t i = 0; i < a->size(); ++i)
      if (auto key = first_repeat(node.element(i))) return key;
  }
  return std::nullopt;
}

Result<ErrorBody> error_body_from(const json::Node& node) {
  PW_TRY(no_repeats(node));
  json::Record r(node, "ErrorBody", 2);
  ErrorBody e;
  e.code = r.req<std::string>("code");
  // Reply::to_json() leaves out an empty message, so an absent one reads back as empty.
  e.msg = r.get_or<std::string>("msg", "");
  PW_TRY(r.deny_unknown().finish());
  return e;
}

Result<Reply> reply_from(const json::Node& root) {
  PW_TRY(no_repeats(root));
  json::Record r(root, "Reply", 5);
  Reply rep;
  rep.v = r.req<std::uint32_t>("v");
  rep.re = r.req<std::string>("re");
  rep.ok = r.req<bool>("ok");
  rep.result = r.opt<json::Value>("result");
  rep.error = r.opt("error", error_body_from);
  PW_TRY(r.deny_unknown().finish());
  return rep;
}

}  // namespace

void set_payload_check(PayloadCheck check) { payload_check.store(check); }

std::string Message::to_json() const {
  std::string out = "{\"v\":" + std::to_string(v) + ",\"id\":";
  json::write_string(id, out);
  out += ",\"from\":";
  json::write_string(from, out);
  out += ",\"action\":";
  json::write_string(action, out);
  out += ",\"payload\":";
  json::write(payload, out);
  out += '}';
  return out;
}

LinkResult<Message> Message::from_json(std::string_view line) {
  // The size is tested before parsing, so an oversized line costs no parse.
  if (line.size() > kMaxLine) return fail(LinkError::too_big(line.size()));
  auto doc = json::Document::parse(line);
  if (!doc) return fail(LinkError::bad_json(doc.error().message));
  const json::Value* value = &doc->value();
  // The version decides before anything else is looked at.
  const json::Value* v = value->is_object() ? value->find("v") : nullptr;
  const std::optional<std::uint64_t> version = v ? v->as_u64() : std::nullopt;
  if (!version) return fail(LinkError::bad_json("falta v"));
  // With {"v":2,"extra":1} the sender learns that the version is unsupported; message_from() would
  // have reported bad JSON over the unknown field.
  if (*version != 1) return fail(LinkError::unsupported_version(*version));
  // Read without positions: a key given twice counts with its last value.
  auto m = message_from(json::Node(*value));
  if (!m) return fail(LinkError::bad_json(m.error().message));
  // Runs ahead of the payload steps, so a bad id, sender or action is reported before any payload
  // fault. It also establishes that the payload is an object, which check_payload() needs.
  if (auto ok = m->validate_frame(); !ok) return fail(std::move(ok).error());
  // The payload is a record of its own: a key given twice there is refused.
  if (auto payload = doc->root().member("payload"))
    if (auto key = first_repeat(*payload)) return fail(LinkError::bad_payload("duplicate field `" + *key + "`"));
  if (auto ok = m->check_payload(); !ok) return fail(std::move(ok).error());
  // Replaces the name as sent with the table's own id, so later code compares one spelling. The
  // lookup cannot come back null, because validate_frame() has already found the same text.
  m->from = std::string(suite_app_find(m->from)->id);
  return std::move(*m);
}

LinkResult<void> Message::validate() const {
  if (auto ok = validate_frame(); !ok) return ok;
  return check_payload();
}

LinkResult<void> Message::validate_frame() const {
  if (v != 1) return fail(LinkError::unsupported_version(v));
  if (!valid_id(id)) return fail(LinkError::bad_id());
  if (!suite_app_find(from)) return fail(LinkError::unknown_app(from));
  if (!suite_action(action)) return fail(LinkError::unknown_action(action));
  if (!payload.is_object()) return fail(LinkError::bad_payload("payload debe ser un objeto"));
  return {};
}

LinkResult<void> Message::check_payload() const {
  // The pointer is loaded once into a local, so a change by another thread between test and call
  // does no harm. as_object() is dereferenced untested: validate_frame() must have passed first.
  if (PayloadCheck check = payload_check.load()) return check(action, *payload.as_object());
  return {};
}

// Adds the receiver's side to validate(): the action may be known to the suite and still not be
// served by this application.
LinkResult<void> Message::check_for(std::string_view receiver) const {
  if (auto ok = validate(); !ok) return ok;
  const SuiteApp* row = suite_app_by_id(receiver);
  if (!row) return fail(LinkError::unknown_app(std::string(receiver)));
  if (!row->serves(action)) return fail(LinkError::not_served(action));
  return {};
}

Reply Reply::success(std::string_view re, json::Value result) {
  Reply r;
  r.re = std::string(re);
  r.ok = true;
  r.result = std::move(result);
  return r;
}

// Sets an error and no result, as success() does the reverse; from_json() insists on the matching
// pair of "ok" and "error".
Reply Reply::failure(std::string_view re, const LinkError& error) {
  Reply r;
  r.re = std::string(re);
  r.ok = false;
  r.error = ErrorBody{std::string(error.code()), error.fmt()};
  return r;
}

std::string Reply::to_json() const {
  std::string out = "{\"v\":" + std::to_string(v) + ",\"re\":";
  json::write_string(re, out);
  out += ok ? ",\"ok\":true" : ",\"ok\":false";
  if (result) {
    out += ",\"result\":";
    json::write(*result, out);
  }
  if (error) {
    out += ",\"error\":{\"code\":";
    json::write_string(error->code, out);
    if (!error->msg.empty()) {
      out += ",\"msg\":";
      json::write_string(error->msg, out);
    }
    out += '}';
  }
  out += '}';
  return out;
}

LinkResult<Reply> Reply::from_json(std::string_view line) {
  if (line.size() > kMaxLine) return fail(LinkError::too_big(line.size()));
  // The whole record is read before its version is looked at, unlike in Message::from_json(). A
  // version 2 reply with an unknown field is therefore reported as bad JSON.
  auto r = json::read_text(line, reply_from);
  if (!r) return fail(LinkError::bad_json(r.error().message));
  if (r->v != 1) return fail(LinkError::unsupported_version(r->v));
  // Equal values are the two contradictions: ok with an error (true, true) and not ok without one
  // (false, false). A successful reply without a result is accepted.
  if (r->ok == r->error.has_value()) return fail(LinkError::bad_json("ok y error no cuadran"));
  return std::move(*r);
}

// Recovers the id even from a request that Message::from_json() refuses, so that the refusal can
// still refer to it. The text is returned as found, without applying valid_id(); an empty one
// means there is no id to answer to.
std::string answerable_id(std::string_view line) {
  if (line.size() > kMaxLine) return {};
  auto value = json::parse(line);
  if (!value) return {};
  const json::Value* id = value->find("id");
  const std::string* text = id ? id->string_ptr() : nullptr;
  return text ? *text : std::string();
}

}  // namespace plumwick::link
