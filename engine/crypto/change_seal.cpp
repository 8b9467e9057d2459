/*
 * Turns changes and snapshots into signed, sealed DTOs and checks them on the way back. Both
 * sealing functions build a context string from the record's header fields and pass it to
 * seal_and_sign; both opening functions rebuild that string from the received DTO and pass it to
 * open_checked, so the two sides must agree on every field and its order. Keys and trusted signers
 * come in through lookup callbacks, and the one state kept between calls is a per-thread memo of
 * the last verified certificate. Legacy snapshots take the same path, with a small JSON body of
 * their own.
 */
#include "engine/crypto/change_seal.h"

#include "crdt/json/json.h"
#include "crdt/json/json_record.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/sealed_texts.h"
#include "crdt/units/text_units.h"

namespace plumwick::crypto {
namespace {

// The label starts the associated data of the seal, so bytes sealed as a change do not open as a
// snapshot even under the same change key. Changing either text makes existing records unreadable.
constexpr std::string_view kChangeLabel = "plumwick/v2/change|";
constexpr std::string_view kSnapshotLabel = "plumwick/v2/snap|";

std::unexpected<CryptoError> no_key(std::string_view doc, std::int64_t kv) {
  return crypto_err(CryptoErrorKind::KeyUnavailable,
                    "no key for doc " + std::string(doc) + " v" + std::to_string(kv));
}

std::unexpected<CryptoError> signature_err(std::string message) {
  return crypto_err(CryptoErrorKind::Signature, std::move(message));
}

// The records of one device all carry the same certificate: the last one
// that verified on this thread is remembered, with the exact key and text it
// verified under, so a pull of many changes checks it once.
bool device_cert_verifies(const DeviceCertDto& cert, std::string_view trusted_key) {
  // One entry per thread, so no lock is needed. Records that alternate between two certificates
  // miss the memo each time and are verified in full.
  thread_local std::string last_verified;
  // The trusted key is part of the memo: when the key trusted for the user changes, the same
  // certificate no longer matches and is verified again.
  std::string memo(trusted_key);
  memo += '\n';
  memo += device_cert_text(cert);
  memo += '\n';
  memo += cert.sig;
  if (memo == last_verified) return true;
  if (!account::verify_device_cert(cert, trusted_key, std::string_view(cert.d),
                                   std::string_view(cert.u)))
    return false;
  // Set only after success, so a failed certificate is never remembered and leaves the earlier
  // entry in place.
  last_verified = std::move(memo);
  return true;
}

struct Sealed {
  std::string data;
  std::string sig;
};

Sealed seal_and_sign(const SigningIdentity& identity, const DocKeys& keys,
                     std::string_view label, std::string_view context, std::string_view body) {
  std::string aad = std::string(label) + std::string(context);
  // Deflate comes first because sealed bytes look random and would not shrink. open_checked undoes
  // these steps in reverse.
  Bytes sealed = seal_random_nonce(keys.change_key().bytes(), as_bytes(aad),
                                   deflate(as_bytes(body)));
  // The signature covers the raw sealed bytes, before base64, so it can be checked without the
  // document key.
  Signature sig = sign_detached(identity.key, signed_digest_label(context, sealed));
  return Sealed{b64_std(sealed), b64_std(sig)};
}

// Steps shared by changes and snapshots, in their fixed order: signer,
// decoding, signature, key, length and seal, inflate.
CryptoResult<Bytes> open_checked(const SignerLookup& signer, const DocKeyLookup& keys,
                                 std::string_view device, const DeviceCertDto& cert,
                                 std::string_view doc, std::int64_t kv, std::string_view context,
                                 std::string_view data, std::string_view sig,
                                 std::string_view label, std::string_view bad_signature,
                                 std::size_t cap, std::string_view signed_by = {}) {
  PW_TRY(change_signer(signer, device, cert));
  Bytes sealed = PW_TRY(decode_b64_public(data));
  // The signature check is skipped only when the key the caller already used is the one in this
  // certificate, which change_signer has just verified. The empty default never counts as a match,
  // even against an empty cert.sp.
  const bool checked = !signed_by.empty() && signed_by == cert.sp;
  if (!checked && !verify_signed_digest(cert.sp, context, sealed, sig))
    return signature_err(std::string(bad_signature));
  // Looked up after the signature, so a record with a bad signature reports that and not a missing
  // key.
  auto doc_keys = keys(doc, kv);
  if (!doc_keys) return no_key(doc, kv);
  std::string aad = std::string(label) + std::string(context);
  // Opened where it was decoded; the deflated plaintext is zeroed once
  // inflated.
  const std::span<std::uint8_t> compressed =
      PW_TRY(open_sealed_in_place(doc_keys->change_key().bytes(), sealed, as_bytes(aad)));
  // Not unwrapped with PW_TRY here: an early return would skip the zeroing below when inflating
  // fails. The span points into `sealed`, which must stay alive and unmoved until then.
  auto body = inflate_limited(compressed, cap);
  secure_zero(compressed.data(), compressed.size());
  return body;
}

}  // namespace

// Every header field named here is bound by signature and seal: if n is altered from 3 to 4 on the
// way, the receiver builds another context and the signature check fails.
std::string change_context(std::string_view doc, std::string_view actor, std::int64_t ctr,
                           std::int64_t n, std::int64_t kv, std::string_view device) {
  return label_text("2", {doc, actor, std::to_string(ctr), std::to_string(n), std::to_string(kv),
                          device});
}

// The kind is bound too, so a record sealed as "legacy" cannot be passed off as "compact".
std::string snapshot_context(std::string_view doc, std::int64_t covers_seq, std::string_view kind,
                             std::int64_t kv, std::string_view device) {
  return label_text("2|snap", {doc, std::to_string(covers_seq), kind, std::to_string(kv), device});
}

std::string actor_text(std::uint64_t actor) {
  static const char* digits = "0123456789abcdef";
  std::string out(16, '0');
  // Filled from the last digit back, keeping leading zeros: 31 gives 'f' (31 & 15 = 15), then '1',
  // then fourteen zeros.
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[actor & 15];
    actor >>= 4;
  }
  return out;
}

std::optional<std::uint64_t> parse_actor_text(std::string_view text) {
  // Sixteen digits of four bits fill the 64 bits exactly, so the shift below cannot lose a digit.
  // With upper case refused as well, each actor has a single accepted text.
  if (text.size() != 16) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return std::nullopt;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

CryptoResult<ChangeDto> seal_change(const SigningIdentity& identity, const DocKeyLookup& keys,
                                    std::string_view doc, const ChangeToSeal& change,
                                    std::int64_t kv) {
  ChangeDto dto;
  dto.doc = std::string(doc);
  dto.actor = actor_text(change.actor);
  dto.ctr = change.ctr;
  dto.n = change.n;
  dto.kv = kv;
  dto.device = identity.cert.d;
  // Built from the values stored in the DTO, since the receiver has only those to rebuild it from.
  std::string context = change_context(dto.doc, dto.actor, dto.ctr, dto.n, kv, dto.device);
  auto doc_keys = keys(doc, kv);
  if (!doc_keys) return no_key(doc, kv);
  Sealed sealed = seal_and_sign(identity, *doc_keys, kChangeLabel, context, change.json);
  dto.data = std::move(sealed.data);
  dto.sig = std::move(sealed.sig);
  return dto;
}

CryptoResult<void> change_signer(const SignerLookup& signer, std::string_view device,
                                 const DeviceCertDto& cert) {
  // Ties the record to the certificate; without it, a valid certificate of one device could vouch
  // for a record that names another.
  if (cert.d != device)
    return signature_err("certificate is for device " + cert.d + ", not " + std::string(device));
  // cert.u is only a claim at this point; the key trusted for that user decides whether it holds.
  auto trusted = signer(cert.u);
  if (!trusted) return signature_err("unknown user " + cert.u);
  // (The record's device is the certificate's d, checked above.)
  if (!device_cert_verifies(cert, *trusted)) return signature_err("bad device certificate");
  return {};
}

bool verify_signed_digest(std::string_view public_key_b64, std::string_view context,
                          ByteView body, std::string_view signature_b64) {
  return verify_signature(public_key_b64, signed_digest_label(context, body), signature_b64);
}

CryptoResult<OpenedChange> open_change_body(const SignerLookup& signer, const DocKeyLookup& keys,
                                            const ChangeDto& dto, const DeviceCertDto& cert,
                                            std::string_view signed_by) {
  std::string context = change_context(dto.doc, dto.actor, dto.ctr, dto.n, dto.kv, dto.device);
  Bytes body = PW_TRY(open_checked(signer, keys, dto.device, cert, dto.doc, dto.kv, context,
                                   dto.data, dto.sig, kChangeLabel, "bad change signature",
                                   kChangeInflateCap, signed_by));
  // Checked here because OpenedChange::text() hands these bytes to the decoder as text.
  if (!utf::is_valid(body)) return auth_err("bad change body");
  // A valid signature proves who wrote the actor text, not that it is well formed.
  auto actor = parse_actor_text(dto.actor);
  if (!actor) return auth_err("bad actor");
  return OpenedChange{*actor, dto.ctr, dto.n, std::move(body)};
}

// Undecodable base64 counts as a signature that does not hold. A true result says nothing about
// whose key it is; open_change_body still checks the certificate.
bool change_signature_holds(const ChangeDto& dto, std::string_view signing_key) {
  auto sealed = decode_b64_public(dto.data);
  if (!sealed) return false;
  return verify_signed_digest(signing_key, change_context(dto.doc, dto.actor, dto.ctr, dto.n, dto.kv, dto.device),
                              *sealed, dto.sig);
}

CryptoResult<SnapshotDto> seal_snapshot(const SigningIdentity& identity, const DocKeyLookup& keys,
                                        std::string_view doc, std::string_view body,
                                        std::string_view kind, std::int64_t covers_seq,
                                        std::int64_t kv) {
  SnapshotDto dto;
  dto.doc = std::string(doc);
  dto.kind = std::string(kind);
  dto.covers_seq = covers_seq;
  dto.kv = kv;
  dto.device = identity.cert.d;
  std::string context = snapshot_context(doc, covers_seq, kind, kv, dto.device);
  auto doc_keys = keys(doc, kv);
  if (!doc_keys) return no_key(doc, kv);
  Sealed sealed = seal_and_sign(identity, *doc_keys, kSnapshotLabel, context, body);
  dto.data = std::move(sealed.data);
  dto.sig = std::move(sealed.sig);
  return dto;
}

CryptoResult<SnapshotDto> seal_snapshot_state(const SigningIdentity& identity,
                                              const DocKeyLookup& keys, std::string_view doc,
                                              std::string_view state_doc_id,
                                              std::string_view encoded_state,
                                              std::string_view kind, std::int64_t covers_seq,
                                              std::int64_t kv) {
  // The kind selects the reader: check_snapshot_as refuses "legacy", and check_legacy_snapshot
  // would parse the state as a title and Markdown record.
  if (state_doc_id != doc || kind == "legacy") return invalid_err("bad snapshot");
  return seal_snapshot(identity, keys, doc, encoded_state, kind, covers_seq, kv);
}

CryptoResult<std::string> open_snapshot(const SignerLookup& signer, const DocKeyLookup& keys,
                                        const SnapshotDto& dto, const DeviceCertDto& cert) {
  std::string context = snapshot_context(dto.doc, dto.covers_seq, dto.kind, dto.kv, dto.device);
  Bytes body = PW_TRY(open_checked(signer, keys, dto.device, cert, dto.doc, dto.kv, context,
                                   dto.data, dto.sig, kSnapshotLabel, "bad snapshot signature",
                                   kStateInflateCap));
  if (!utf::is_valid(body)) return auth_err("utf8");
  return std::string(body.begin(), body.end());
}

CryptoResult<LegacySnapshotBody> check_legacy_snapshot(const SignerLookup& signer,
                                                       const DocKeyLookup& keys,
                                                       const SnapshotDto& dto,
                                                       const DeviceCertDto& cert) {
  // Tested before the costly open; the open then confirms the kind, as it is part of the signed
  // context.
  if (dto.kind != "legacy") return auth_err("not a legacy snapshot");
  std::string text = PW_TRY(open_snapshot(signer, keys, dto, cert));
  auto body = parse_legacy_snapshot_body(text);
  if (!body) return auth_err("bad legacy snapshot body: " + body.error().message);
  return std::move(*body);
}

std::string legacy_snapshot_json(const LegacySnapshotBody& body) {
  json::Object o;
  o.set("title", body.title);
  o.set("markdown", body.markdown);
  o["savedAt"] = body.saved_at;
  o.set_opt("device", body.device);
  return json::to_text(json::Value(std::move(o)));
}

// Reads what legacy_snapshot_json writes, so the key names must stay the same in both. Only
// "device" may be absent.
Result<LegacySnapshotBody> parse_legacy_snapshot_body(std::string_view text) {
  return json::read_text(text, [](const json::Node& node) -> Result<LegacySnapshotBody> {
    json::Record r(node, "LegacySnapshotBody", 4);
    LegacySnapshotBody body;
    body.title = r.req<std::string>("title");
    body.markdown = r.req<std::string>("markdown");
    body.saved_at = r.req<std::int64_t>("savedAt");
    body.device = r.opt<std::string>("device");
    PW_TRY(r.finish());
    return body;
  });
}

}  // namespace plumwick::crypto
