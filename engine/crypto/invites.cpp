#include "engine/crypto/invites.h"

#include "common/panic.h"
#include "crdt/json.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/record_reader.h"
#include "engine/crypto/text.h"

namespace plumwick::crypto {
namespace {


std::string package_aad(std::string_view invite_id) {
  return label_text("plumwick/v2/invite", {invite_id});
}

Result<std::optional<std::vector<ChainLinkDto>>> read_chain(const RecordReader& reader) {
  const json::Value* v = reader.get("chain");
  if (!v) return std::optional<std::vector<ChainLinkDto>>();
  const json::Array* items = v->as_array();
  if (!items) return std::unexpected(reader.type_error("chain", "an array"));
  std::vector<ChainLinkDto> out;
  for (const auto& item : *items) {
    const json::Value* epoch = nullptr;
    const json::Value* wrapped = nullptr;
    if (const json::Object* o = item.as_object()) {
      epoch = o->find("epoch");
      wrapped = o->find("wrappedPrev");
    } else if (const json::Array* a = item.as_array(); a && a->size() <= 2) {
      if (a->size() > 0) epoch = &(*a)[0];
      if (a->size() > 1) wrapped = &(*a)[1];
    } else {
      return std::unexpected(reader.type_error("chain", "objects {epoch, wrappedPrev}"));
    }
    if (!epoch || !epoch->is_integer() || !epoch->as_i64() || !wrapped || !wrapped->is_string())
      return std::unexpected(reader.type_error("chain", "objects {epoch, wrappedPrev}"));
    out.push_back(ChainLinkDto{*epoch->as_i64(), std::string(*wrapped->as_string())});
  }
  return std::optional(std::move(out));
}

Result<std::optional<std::vector<InviteDocKey>>> read_docs(const RecordReader& reader) {
  const json::Value* v = reader.get("docs");
  if (!v) return std::optional<std::vector<InviteDocKey>>();
  const json::Array* items = v->as_array();
  if (!items) return std::unexpected(reader.type_error("docs", "an array"));
  std::vector<InviteDocKey> out;
  for (const auto& item : *items) {
    const json::Value* id = nullptr;
    const json::Value* ver = nullptr;
    const json::Value* dk = nullptr;
    if (const json::Object* o = item.as_object()) {
      id = o->find("id");
      ver = o->find("v");
      dk = o->find("dk");
    } else if (const json::Array* a = item.as_array(); a && a->size() <= 3) {
      if (a->size() > 0) id = &(*a)[0];
      if (a->size() > 1) ver = &(*a)[1];
      if (a->size() > 2) dk = &(*a)[2];
    } else {
      return std::unexpected(reader.type_error("docs", "objects {id, v, dk}"));
    }
    if (!id || !id->is_string() || !ver || !ver->is_integer() || !ver->as_i64() || !dk ||
        !dk->is_string())
      return std::unexpected(reader.type_error("docs", "objects {id, v, dk}"));
    out.push_back(InviteDocKey{std::string(*id->as_string()), *ver->as_i64(),
                               std::string(*dk->as_string())});
  }
  return std::optional(std::move(out));
}

}  // namespace

std::string InviteKeys::auth_b64() const { return b64_std(auth.bytes()); }

CryptoResult<InviteKeys> team::derive_invite_keys(ByteView secret) {
  if (secret.size() != kKeyBytes) return invalid_err("invite secret must be 256 bits");
  Key32 seed = hkdf_key(secret, "plumwick/v2/invite/sign");
  auto signing = PW_TRY(user_sign_keypair(seed.bytes()));
  return InviteKeys{Key32(secret), std::move(signing), hkdf_key(secret, "plumwick/v2/invite/auth"),
                    hkdf_key(secret, "plumwick/v2/invite/key")};
}

InviteKeys team::new_invite_keys() {
  Key32 secret = random_secret<32>();
  auto keys = derive_invite_keys(secret.bytes());
  if (!keys) panic("invite key derivation");
  return std::move(*keys);
}

std::string invite_package_json(const InvitePackage& p) {
  json::Object o;
  o.set_opt("space", p.space);
  o.set_opt("epoch", p.epoch);
  o.set_opt("sk", p.sk);
  if (p.chain) {
    json::Array chain;
    for (const auto& link : *p.chain)
      chain.push_back(json::Object().set("epoch", link.epoch).set("wrappedPrev", link.wrapped_prev));
    o.set("chain", std::move(chain));
  }
  if (p.docs) {
    json::Array docs;
    for (const auto& d : *p.docs)
      docs.push_back(json::Object().set("id", d.id).set("v", d.v).set("dk", d.dk));
    o.set("docs", std::move(docs));
  }
  o.set_opt("by", p.by);
  o.set_opt("bySignPub", p.by_sign_pub);
  o.set_opt("byName", p.by_name);
  o.set_opt("title", p.title);
  o.set_opt("icon", p.icon);
  o.set_opt("byUsername", p.by_username);
  return json::to_text(json::Value(std::move(o)));
}

Result<InvitePackage> parse_invite_package(std::string_view text) {
  RecordReader reader(text, {"space", "epoch", "sk", "chain", "docs", "by", "bySignPub", "byName",
                             "title", "icon", "byUsername"});
  PW_TRY(reader.status());
  InvitePackage p;
  p.space = PW_TRY(reader.optional_string("space"));
  p.epoch = PW_TRY(reader.optional_i64("epoch"));
  p.sk = PW_TRY(reader.optional_string("sk"));
  p.chain = PW_TRY(read_chain(reader));
  p.docs = PW_TRY(read_docs(reader));
  p.by = PW_TRY(reader.optional_string("by"));
  p.by_sign_pub = PW_TRY(reader.optional_string("bySignPub"));
  p.by_name = PW_TRY(reader.optional_string("byName"));
  p.title = PW_TRY(reader.optional_string("title"));
  p.icon = PW_TRY(reader.optional_string("icon"));
  p.by_username = PW_TRY(reader.optional_string("byUsername"));
  return p;
}

std::pair<InviteCreateRequest, InviteKeys> sign_invite(
    const UserKeys& inviter, std::string_view invite_id, std::string_view space,
    std::optional<std::string_view> doc, std::string_view role, std::int64_t expires,
    std::int64_t max_uses, const InvitePackage& package, InviteKeys keys,
    std::optional<std::string_view> mode) {
  InviteRecordDto record;
  record.invite_id = std::string(invite_id);
  record.space = std::string(space);
  if (doc) record.doc = std::string(*doc);
  record.role = std::string(role);
  record.inv_sign_pub = keys.public_b64();
  record.expires = expires;
  record.max_uses = max_uses;
  record.by = inviter.user_id;
  if (mode) record.mode = std::string(*mode);
  // The inviter's user key signs the record, not the invitation key.
  record.sig = b64_std(sign_detached(inviter.sign, invite_record_text(record)));
  InviteCreateRequest request;
  request.record = std::move(record);
  request.auth_hash = sha256_hex(keys.auth.bytes());
  request.package_enc = build_invite_package(keys, invite_id, package);
  return {std::move(request), std::move(keys)};
}

std::string build_invite_package(const InviteKeys& keys, std::string_view invite_id,
                                 const InvitePackage& package) {
  std::string plaintext = invite_package_json(package);
  Bytes sealed =
      seal_random_nonce(keys.key.bytes(), as_bytes(package_aad(invite_id)), as_bytes(plaintext));
  secure_zero(plaintext.data(), plaintext.size());
  return b64_std(sealed);
}

CryptoResult<InvitePackage> open_invite_package(const InviteKeys& keys,
                                                std::string_view invite_id,
                                                std::string_view sealed_text) {
  auto sealed = PW_TRY(decode_b64_std(trim_white_space(sealed_text)));
  auto plaintext =
      PW_TRY(open_sealed(keys.key.bytes(), sealed, as_bytes(package_aad(invite_id))));
  auto package = parse_invite_package(plaintext.str());
  if (!package) return auth_err(package.error().message);
  return std::move(*package);
}

bool verify_invite_record(const InviteRecordDto& record, std::string_view signer_public_b64) {
  InviteRecordDto copy = record;
  copy.sig.clear();
  return verify_signature(signer_public_b64, invite_record_text(copy), record.sig);
}

}  // namespace plumwick::crypto
