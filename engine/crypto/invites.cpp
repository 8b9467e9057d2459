/*
 * Derives the keys of an invitation from its secret, signs the invitation record and seals the
 * package that goes with it. `sign_invite` assembles the whole creation request from these steps.
 * On the receiving side, the same secret gives the same keys through `team::derive_invite_keys`,
 * `open_invite_package` decrypts and parses the package, and `verify_invite_record` checks the
 * record. The labels and the JSON member names must stay the same on both sides.
 */
#include "engine/crypto/invites.h"

#include "common/panic.h"
#include "crdt/json/json.h"
#include "crdt/json/json_record.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/text.h"
#include "crdt/units/text_units.h"

namespace plumwick::crypto {
namespace {


// Binds a package to its invitation: sealed for one id, it does not open under another.
std::string package_aad(std::string_view invite_id) {
  return label_text("plumwick/v2/invite", {invite_id});
}

// The 2 matches the number of members read. Members are read in a fixed order, which matters for
// the array form, and a bad or missing one is reported by `finish`, so the link is not returned
// before that call.
Result<ChainLinkDto> read_chain_link(const json::Node& node) {
  json::Record r(node, "ChainLinkDto", 2);
  ChainLinkDto link;
  link.epoch = r.req<std::int64_t>("epoch");
  link.wrapped_prev = r.req<std::string>("wrappedPrev");
  PW_TRY(r.finish());
  return link;
}

Result<InviteDocKey> read_doc_key(const json::Node& node) {
  json::Record r(node, "InviteDocKey", 3);
  InviteDocKey key;
  key.id = r.req<std::string>("id");
  key.v = r.req<std::int64_t>("v");
  key.dk = r.req<std::string>("dk");
  PW_TRY(r.finish());
  return key;
}

}  // namespace

std::string InviteKeys::auth_b64() const { return b64_std(auth.bytes()); }

// One secret gives three unrelated values, each under its own label, so showing `auth` to the
// server reveals neither the signing seed nor the package key. The derivation has no random input:
// a holder of the secret can repeat it at any time.
CryptoResult<InviteKeys> team::derive_invite_keys(ByteView secret) {
  // Checked first because the secret is copied into a `Key32` below.
  if (secret.size() != kKeyBytes) return invalid_err("invite secret must be 256 bits");
  Key32 seed = hkdf_key(secret, "plumwick/v2/invite/sign");
  auto signing = PW_TRY(user_sign_keypair(seed.bytes()));
  return InviteKeys{Key32(secret), std::move(signing), hkdf_key(secret, "plumwick/v2/invite/auth"),
                    hkdf_key(secret, "plumwick/v2/invite/key")};
}

InviteKeys team::new_invite_keys() {
  Key32 secret = random_secret<32>();
  auto keys = derive_invite_keys(secret.bytes());
  // A fresh secret has the right length, so a failure here is an internal fault and not something
  // a caller could handle.
  if (!keys) panic("invite key derivation");
  return std::move(*keys);
}

// An absent list is omitted but an empty one is written as [], so the two stay distinct in the
// text. Members are set in the order in which `parse_invite_package` reads them.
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
  return json::read_text(text, [](const json::Node& node) -> Result<InvitePackage> {
    // The count must follow the members: adding one means changing this 11, the read order here
    // and `invite_package_json` together.
    json::Record r(node, "InvitePackage", 11);
    InvitePackage p;
    p.space = r.opt<std::string>("space");
    p.epoch = r.opt<std::int64_t>("epoch");
    p.sk = r.opt<std::string>("sk");
    p.chain = r.opt("chain", json::list_of(read_chain_link));
    p.docs = r.opt("docs", json::list_of(read_doc_key));
    p.by = r.opt<std::string>("by");
    p.by_sign_pub = r.opt<std::string>("bySignPub");
    p.by_name = r.opt<std::string>("byName");
    p.title = r.opt<std::string>("title");
    p.icon = r.opt<std::string>("icon");
    p.by_username = r.opt<std::string>("byUsername");
    PW_TRY(r.finish());
    return p;
  });
}

// Takes the keys by value and hands them back beside the request, so the caller can still build
// the link or code from the secret afterwards.
std::pair<InviteCreateRequest, InviteKeys> sign_invite(
    const UserKeys& inviter, std::string_view invite_id, std::string_view space,
    std::optional<std::string_view> doc, std::string_view role, std::int64_t expires,
    std::int64_t max_uses, const InvitePackage& package, InviteKeys keys,
    std::optional<std::string_view> mode) {
  // The signature is computed while `sig` is still empty, and `verify_invite_record` clears it to
  // rebuild the same text. Every other field must be set before signing, as a later change would
  // not match the signature.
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
  // The hash is over the 32 raw bytes of `auth`, not over the base64 text that `auth_b64` returns.
  request.auth_hash = sha256_hex(keys.auth.bytes());
  request.package_enc = build_invite_package(keys, invite_id, package);
  // The keys are moved out last, since the record, the hash and the package all read them above.
  return {std::move(request), std::move(keys)};
}

// The nonce is random, so sealing the same package twice gives different text.
std::string build_invite_package(const InviteKeys& keys, std::string_view invite_id,
                                 const InvitePackage& package) {
  std::string plaintext = invite_package_json(package);
  Bytes sealed =
      seal_random_nonce(keys.key.bytes(), as_bytes(package_aad(invite_id)), as_bytes(plaintext));
  // The JSON can contain space and document keys, so the buffer is wiped after sealing.
  secure_zero(plaintext.data(), plaintext.size());
  return b64_std(sealed);
}

CryptoResult<InvitePackage> open_invite_package(const InviteKeys& keys,
                                                std::string_view invite_id,
                                                std::string_view sealed_text) {
  // White space around the text is tolerated, for example a trailing line break.
  auto sealed = PW_TRY(decode_b64_std(utf::trim_white_space(sealed_text)));
  auto plaintext =
      PW_TRY(open_sealed(keys.key.bytes(), sealed, as_bytes(package_aad(invite_id))));
  auto package = parse_invite_package(plaintext.str());
  // A package that decrypts but does not parse is reported as an Auth error, with the reader's
  // message.
  if (!package) return auth_err(package.error().message);
  return std::move(*package);
}

bool verify_invite_record(const InviteRecordDto& record, std::string_view signer_public_b64) {
  // Works on a copy because the signed text was made with an empty `sig`, while the caller's
  // record must keep its signature.
  InviteRecordDto copy = record;
  copy.sig.clear();
  return verify_signature(signer_public_b64, invite_record_text(copy), record.sig);
}

}  // namespace plumwick::crypto
