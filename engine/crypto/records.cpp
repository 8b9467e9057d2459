/*
 * Builds the exact texts that signatures cover, each a purpose label followed by compact JSON or
 * by fields joined with "|". A signature holds for bytes, not for meaning, so member names, their
 * order and the omission of unset members are all part of the format. Changing one of them in a
 * signed form makes signatures over the earlier text fail to verify. The roster builder embeds the
 * invitation builder's output, so a change to the invitation's signing form reaches roster entries
 * too.
 */
#include "engine/crypto/records.h"

#include "crdt/json/json.h"
#include "engine/crypto/primitives.h"

namespace plumwick::crypto {
namespace {

// Members are appended in the order written, so the text follows the order
// of the calls.
class CompactObject {
 public:
  CompactObject& text(std::string_view key, std::string_view value) {
    key_(key);
    json::write_string(value, out_);
    return *this;
  }
  // An unset value writes no member at all, not a null, while a set but empty string is written as
  // "". The two therefore give different signed texts.
  CompactObject& opt_text(std::string_view key, const std::optional<std::string>& value) {
    return value ? text(key, *value) : *this;
  }
  CompactObject& integer(std::string_view key, std::int64_t value) {
    key_(key);
    json::write(json::Value(value), out_);
    return *this;
  }
  // The value is appended without escaping, so it must already be complete, compact JSON.
  CompactObject& raw(std::string_view key, std::string_view json_text) {
    key_(key);
    out_ += json_text;
    return *this;
  }
  // The opening brace comes from the first key, so at least one member must be written before
  // this. The text is moved out, which ends the use of the object.
  std::string done() {
    out_ += '}';
    return std::move(out_);
  }

 private:
  void key_(std::string_view key) {
    out_ += first_ ? '{' : ',';
    first_ = false;
    json::write_string(key, out_);
    out_ += ':';
  }
  std::string out_;
  bool first_ = true;
};

}  // namespace

// `sig` is left out, since it is the signature over this text.
std::string device_cert_text(const DeviceCertDto& c) {
  return "plumwick/v2/cert|" + CompactObject()
                                   .text("u", c.u)
                                   .text("d", c.d)
                                   .text("sp", c.sp)
                                   .text("n", c.n)
                                   .text("p", c.p)
                                   .integer("t", c.t)
                                   .done();
}

// All three arguments have the same type, so swapping the two keys compiles but gives a different
// text.
std::string user_keys_text(std::string_view id, std::string_view sign_pub,
                           std::string_view box_pub) {
  return label_text("plumwick/v2/user", {id, sign_pub, box_pub});
}

std::string invite_record_signing_bytes(const InviteRecordDto& r, bool with_sig) {
  CompactObject o;
  o.text("inviteId", r.invite_id)
      .text("space", r.space)
      .opt_text("doc", r.doc)
      .text("role", r.role)
      .text("invSignPub", r.inv_sign_pub)
      .integer("expires", r.expires)
      .integer("maxUses", r.max_uses)
      .text("by", r.by)
      .opt_text("mode", r.mode);
  // The signature comes after `mode` here. Signing uses the form without it, because a signature
  // can't cover itself.
  if (with_sig) o.text("sig", r.sig);
  return o.done();
}

std::string invite_record_text(const InviteRecordDto& r) {
  return "plumwick/v2/invite-record|" + invite_record_signing_bytes(r, false);
}

// Differs from the signing form with sig only in putting `sig` before `mode`; when `mode` is unset
// the two texts are identical. They aren't interchangeable otherwise.
std::string invite_record_json(const InviteRecordDto& r) {
  return CompactObject()
      .text("inviteId", r.invite_id)
      .text("space", r.space)
      .opt_text("doc", r.doc)
      .text("role", r.role)
      .text("invSignPub", r.inv_sign_pub)
      .integer("expires", r.expires)
      .integer("maxUses", r.max_uses)
      .text("by", r.by)
      .text("sig", r.sig)
      .opt_text("mode", r.mode)
      .done();
}

std::string roster_entry_signing_bytes(const RosterEntryDto& e, bool with_sig) {
  CompactObject o;
  o.integer("v", e.v)
      .text("space", e.space)
      .integer("n", e.n)
      .text("prev", e.prev)
      .text("type", e.type)
      .text("target", e.target)
      .opt_text("role", e.role)
      .text("by", e.by)
      .integer("t", e.t)
      .integer("epoch", e.epoch);
  // Inside an entry the invitation is written in its signing order (mode
  // before sig), its own signature always included.
  if (e.invite) o.raw("invite", invite_record_signing_bytes(*e.invite, true));
  // `inviteSig` is a member of the entry itself, separate from the `sig` inside the embedded
  // invitation.
  o.opt_text("inviteSig", e.invite_sig).opt_text("profile", e.profile);
  if (with_sig) o.text("sig", e.sig);
  return o.done();
}

// Leaving out the signature applies to the entry's own `sig` only. An embedded invitation keeps
// its `sig`, so the entry's signature covers that one as well.
std::string roster_entry_text(const RosterEntryDto& e) {
  return "plumwick/v2/roster|" + roster_entry_signing_bytes(e, false);
}

}  // namespace plumwick::crypto
