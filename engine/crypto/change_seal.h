// Sealing and verification of changes and snapshots.
//
// A change or snapshot leaves the machine deflated, sealed with the change
// key of its document key version and signed by the device: the signature is
// over "plumwick/v2/sig|{context}|{base64 SHA-256 of the sealed bytes}". The
// receiver checks, in this order and before anything is decrypted, that the
// certificate belongs to the claimed device and verifies under the user key
// this account trusts, that the signature holds, and that the document key is
// at hand; then it opens, inflates within a bound and decodes.
//
// The document model is not a dependency here: changes come in as their
// header fields and JSON text, and go out as a checked body that the caller
// decodes (`open_change_as` takes the decoder).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/crypto/account.h"
#include "engine/crypto/compress.h"
#include "engine/crypto/doc_keys.h"
#include "engine/crypto/error.h"
#include "engine/crypto/sign.h"

namespace plumwick::crypto {

struct ChangeDto {
  std::string doc;
  std::string actor;  // 16 lower-case hexadecimal digits
  std::int64_t ctr = 0;
  std::int64_t n = 0;
  std::int64_t kv = 0;
  std::string device;
  std::string data;  // standard base64 of the sealed bytes
  std::string sig;   // standard base64 of the signature
  // Filled by the server; covered neither by the seal nor by the signature.
  std::optional<std::int64_t> seq;
  std::optional<std::int64_t> roster_seq;
  std::optional<std::int64_t> at;
  bool operator==(const ChangeDto&) const = default;
};

struct SnapshotDto {
  std::string doc;
  std::string kind;  // "compact", "checkpoint" or "legacy"
  std::int64_t covers_seq = 0;
  std::int64_t kv = 0;
  std::string device;
  std::string data;
  std::string sig;
  std::optional<std::int64_t> id;  // the server's number for the stored snapshot
  std::optional<std::int64_t> at;
  bool operator==(const SnapshotDto&) const = default;
};

// The title and Markdown of a page that older devices stored as a snapshot.
struct LegacySnapshotBody {
  std::string title;
  std::string markdown;
  std::int64_t saved_at = 0;
  std::optional<std::string> device;
  bool operator==(const LegacySnapshotBody&) const = default;
};

// The device's certificate with its signing key (as check_device_seed gives
// them); the header's device id is the certificate's d.
struct SigningIdentity {
  DeviceCertDto cert;
  SigningKey key;
};

// The document key cache: the keys of (doc id, key version), or nothing.
using DocKeyLookup =
    std::function<std::optional<DocKeys>(std::string_view doc_id, std::int64_t kv)>;
// The signing public key text this account trusts for a user, or nothing.
using SignerLookup = std::function<std::optional<std::string>(std::string_view user_id)>;

// What a change brings to its seal: its actor, the counter of its first
// operation, the number of counters it occupies (one per operation, one per
// character of an inserted run, at least one) and its compact JSON.
struct ChangeToSeal {
  std::uint64_t actor = 0;
  std::int64_t ctr = 0;
  std::int64_t n = 0;
  std::string json;
};

// "2|{doc}|{actor}|{ctr}|{n}|{kv}|{device}".
std::string change_context(std::string_view doc, std::string_view actor, std::int64_t ctr,
                           std::int64_t n, std::int64_t kv, std::string_view device);
// "2|snap|{doc}|{coversSeq}|{kind}|{kv}|{device}".
std::string snapshot_context(std::string_view doc, std::int64_t covers_seq, std::string_view kind,
                             std::int64_t kv, std::string_view device);
// 16 lower-case hexadecimal digits.
std::string actor_text(std::uint64_t actor);
// Exactly 16 characters "0"-"9", "a"-"f".
std::optional<std::uint64_t> parse_actor_text(std::string_view text);

CryptoResult<ChangeDto> seal_change(const SigningIdentity& identity, const DocKeyLookup& keys,
                                    std::string_view doc, const ChangeToSeal& change,
                                    std::int64_t kv);

// The first step of every open: the certificate names the record's device
// and verifies under the trusted key of its user.
CryptoResult<void> change_signer(const SignerLookup& signer, std::string_view device,
                                 const DeviceCertDto& cert);

bool verify_signed_digest(std::string_view public_key_b64, std::string_view context,
                          ByteView body, std::string_view signature_b64);

// A change checked up to its body: signer, signature, key, seal, inflate
// (32 MiB), UTF-8 and the actor text.
struct OpenedChange {
  std::uint64_t actor = 0;
  std::int64_t ctr = 0;
  std::int64_t n = 0;
  Bytes body;  // its JSON text

  std::string_view text() const { return {reinterpret_cast<const char*>(body.data()), body.size()}; }
};
// `signed_by`: a signing key `change_signature_holds` found the change's
// signature good under; when it is the certificate's key, the signature is
// not checked again (every other step is).
CryptoResult<OpenedChange> open_change_body(const SignerLookup& signer, const DocKeyLookup& keys,
                                            const ChangeDto& dto, const DeviceCertDto& cert,
                                            std::string_view signed_by = {});

// Whether the change's signature holds under the signing key (standard
// base64 of an Ed25519 public key): the one step of an open that needs
// neither the document key nor the signer's trust, for a caller that checks
// it before those are at hand.
bool change_signature_holds(const ChangeDto& dto, std::string_view signing_key);

// The whole open: `decode(actor, ctr, body)` gives the change or the
// decoder's message; `span(change)` counts its counters, which must equal
// the header's n. `signed_by` as for `open_change_body`.
template <class Change, class Decode, class Span>
CryptoResult<Change> open_change_as(const SignerLookup& signer, const DocKeyLookup& keys,
                                    const ChangeDto& dto, const DeviceCertDto& cert,
                                    Decode&& decode, Span&& span, std::string_view signed_by = {}) {
  auto opened = open_change_body(signer, keys, dto, cert, signed_by);
  if (!opened) return std::unexpected(std::move(opened).error());
  Result<Change> change = decode(opened->actor, opened->ctr, opened->text());
  if (!change) return auth_err("bad change body: " + change.error().message);
  std::int64_t counted = static_cast<std::int64_t>(span(*change));
  if (counted != opened->n)
    return auth_err("change uses " + std::to_string(counted) + " counters, header says " +
                    std::to_string(opened->n));
  return std::move(*change);
}

CryptoResult<SnapshotDto> seal_snapshot(const SigningIdentity& identity, const DocKeyLookup& keys,
                                        std::string_view doc, std::string_view body,
                                        std::string_view kind, std::int64_t covers_seq,
                                        std::int64_t kv);
// A document state: "bad snapshot" (Invalid) when the state names another
// document or the kind is "legacy".
CryptoResult<SnapshotDto> seal_snapshot_state(const SigningIdentity& identity,
                                              const DocKeyLookup& keys, std::string_view doc,
                                              std::string_view state_doc_id,
                                              std::string_view encoded_state,
                                              std::string_view kind, std::int64_t covers_seq,
                                              std::int64_t kv);

// The body text (inflated within 256 MiB).
CryptoResult<std::string> open_snapshot(const SignerLookup& signer, const DocKeyLookup& keys,
                                        const SnapshotDto& dto, const DeviceCertDto& cert);

// A state snapshot: `decode(text)` gives the state or the decoder's message,
// `doc_of(state)` its document id.
template <class Snapshot, class Decode, class DocOf>
CryptoResult<Snapshot> check_snapshot_as(const SignerLookup& signer, const DocKeyLookup& keys,
                                         const SnapshotDto& dto, const DeviceCertDto& cert,
                                         Decode&& decode, DocOf&& doc_of) {
  if (dto.kind == "legacy") return auth_err("legacy snapshot is not a CRDT state");
  auto text = open_snapshot(signer, keys, dto, cert);
  if (!text) return std::unexpected(std::move(text).error());
  Result<Snapshot> snapshot = decode(std::string_view(*text));
  if (!snapshot) return auth_err("bad snapshot body: " + snapshot.error().message);
  if (std::string_view(doc_of(*snapshot)) != dto.doc) return auth_err("snapshot of another doc");
  return std::move(*snapshot);
}

CryptoResult<LegacySnapshotBody> check_legacy_snapshot(const SignerLookup& signer,
                                                       const DocKeyLookup& keys,
                                                       const SnapshotDto& dto,
                                                       const DeviceCertDto& cert);

// The JSON of a legacy body: {"title","markdown","savedAt","device"?}.
std::string legacy_snapshot_json(const LegacySnapshotBody& body);
Result<LegacySnapshotBody> parse_legacy_snapshot_body(std::string_view text);

}  // namespace plumwick::crypto
