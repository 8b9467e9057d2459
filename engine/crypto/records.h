// The signed records of the sync protocol that the cryptography signs and
// checks, as plain values, with the builders of their signed texts.
//
// Reading and writing these records on the wire belongs to the wire-record
// code; the members here are those records' members, in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plumwick::crypto {

// A device certificate: the account's signed statement that key `sp` is
// device `d` of user `u`.
struct DeviceCertDto {
  std::string u;   // user id
  std::string d;   // device id
  std::string sp;  // standard base64 of the device's Ed25519 public key
  std::string n;   // device name
  std::string p;   // platform
  std::int64_t t = 0;  // time of issue, Unix milliseconds
  std::string sig;     // standard base64 of the user key's signature

  bool operator==(const DeviceCertDto&) const = default;
};

// A user's public keys with their self-signature.
struct UserKeysDto {
  std::string id;
  std::string sign_pub;  // "signPub"
  std::string box_pub;   // "boxPub"
  std::string self_sig;  // "selfSig"

  bool operator==(const UserKeysDto&) const = default;
};

// The account root secret sealed under a key stretched from the recovery
// phrase.
struct RecoveryBlob {
  std::int64_t version = 1;
  std::string salt;  // standard base64
  std::int64_t memory_kib = 0;  // "memoryKiB"
  std::int64_t iterations = 0;
  std::int64_t parallelism = 0;
  std::string nonce;        // standard base64 of 12 bytes
  std::string wrapped_key;  // "wrappedKey": standard base64 of ciphertext and tag

  bool operator==(const RecoveryBlob&) const = default;
};

// The signed invitation record.
struct InviteRecordDto {
  std::string invite_id;  // "inviteId"
  std::string space;
  std::optional<std::string> doc;
  std::string role;
  std::string inv_sign_pub;  // "invSignPub"
  std::int64_t expires = 0;
  std::int64_t max_uses = 1;  // "maxUses"
  std::string by;
  std::string sig;
  std::optional<std::string> mode;

  bool operator==(const InviteRecordDto&) const = default;
};

// One entry of a space's signed roster chain.
struct RosterEntryDto {
  std::int64_t v = 1;
  std::string space;
  std::int64_t n = 0;
  std::string prev;
  std::string type;
  std::string target;
  std::optional<std::string> role;
  std::string by;
  std::int64_t t = 0;
  std::int64_t epoch = 0;
  std::optional<InviteRecordDto> invite;
  std::optional<std::string> invite_sig;  // "inviteSig"
  std::optional<std::string> profile;
  std::string sig;

  bool operator==(const RosterEntryDto&) const = default;
};

// ---- signed texts -------------------------------------------------------------

// "plumwick/v2/cert|" and the compact JSON of u, d, sp, n, p, t.
std::string device_cert_text(const DeviceCertDto& cert);
// "plumwick/v2/user|{id}|{signPub}|{boxPub}".
std::string user_keys_text(std::string_view id, std::string_view sign_pub,
                           std::string_view box_pub);

// The compact JSON of the record's signing form: inviteId, space, doc (when
// set), role, invSignPub, expires, maxUses, by, mode (when set) and, when
// asked, sig last.
std::string invite_record_signing_bytes(const InviteRecordDto& record, bool with_sig);
// "plumwick/v2/invite-record|" and the signing form without sig.
std::string invite_record_text(const InviteRecordDto& record);
// The record's own compact JSON, members in declaration order (sig before
// mode), as it is embedded in other records.
std::string invite_record_json(const InviteRecordDto& record);

// The compact JSON of a roster entry: v, space, n, prev, type, target, role
// (when set), by, t, epoch, invite (when set, in its signing form with sig),
// inviteSig (when set), profile (when set) and, when asked, sig.
std::string roster_entry_signing_bytes(const RosterEntryDto& entry, bool with_sig);
// "plumwick/v2/roster|" and the entry's signing bytes without sig.
std::string roster_entry_text(const RosterEntryDto& entry);

}  // namespace plumwick::crypto
