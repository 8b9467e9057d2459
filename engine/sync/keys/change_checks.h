// The checks every change and snapshot from the server passes before it
// touches a document: the signing device's certificate (cached, verified
// under the user key this account trusts), the signature, the document key
// of the record's version, the seal, the bounded inflate and the decoding.
// A record that fails is never applied; the caller decides between "wait
// for the key" (KeyUnavailable) and "refuse" (every other kind).
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "crdt/doc/snapshot.h"
#include "engine/crypto/change_seal.h"
#include "engine/proto/changes.h"
#include "engine/proto/snapshots.h"
#include "engine/repo/repo.h"

namespace plumwick::sync {

struct ChangeChecks {
  crypto::SignerLookup signer;
  // The cached certificate of a device; never asks the server.
  std::function<std::optional<crypto::DeviceCertDto>(std::string_view device)> cert;
  crypto::DocKeyLookup keys;
  // The roster position of a team space from which a document's key
  // version seals no more changes: the entry that began the epoch of a
  // newer version. None: not known to be retired.
  std::function<std::optional<std::int64_t>(std::string_view space, std::string_view doc, std::int64_t kv)> retired_from;
};

// A change of the server's pull or live stream; its `seq` must be set.
// `signed_by` as for crypto::open_change_body.
crypto::CryptoResult<repo::PulledChange> open_pulled_change(const ChangeChecks& checks, const proto::ChangeDto& dto,
                                                            std::string_view signed_by = {});

// Changes of one page opened as `open_pulled_change` opens each, `wanted`
// alone (the others are left as errors): the certificates, trusted keys and
// document keys are looked up here, in order, then the signatures, seals
// and decoding are shared among up to `threads` threads. `signed_by`, by
// index: what `check_signatures` found for the same changes.
std::vector<crypto::CryptoResult<repo::PulledChange>> open_pulled_changes(
    const ChangeChecks& checks, const std::vector<proto::ChangeDto>& changes, const std::vector<bool>& wanted,
    unsigned threads, const std::vector<std::string>* signed_by = nullptr);

// The signatures of the `wanted` changes checked under their devices'
// certificates, on up to `threads` threads, before their document keys are
// at hand: by index, the signing key a change's signature holds under, empty
// where it does not or was not checked (its open checks it then).
std::vector<std::string> check_signatures(const ChangeChecks& checks, const std::vector<proto::ChangeDto>& changes,
                                          const std::vector<bool>& wanted, unsigned threads);

// A compaction snapshot: the document state it holds, and the user who
// signed it (the owner of the signing device).
struct OpenedSnapshot {
  Snapshot snapshot;
  std::string user;
};
crypto::CryptoResult<OpenedSnapshot> open_pulled_snapshot(const ChangeChecks& checks, const proto::SnapshotDto& dto);

// Whether the change names a roster position at or after the one from
// which its key version was retired: a key its author may have kept after
// leaving, used where the server claims it was still allowed. (The own
// user's changes are not asked: its devices never lose the space's keys
// while it stays a member.)
bool sealed_with_retired_key(const ChangeChecks& checks, std::string_view space, const proto::ChangeDto& dto);

// Whether this account cannot tie `device` to a user yet: it holds no
// certificate of the device, or no identity key for the certificate's user.
bool signer_unknown(const ChangeChecks& checks, std::string_view device);

// Whether an error means "not yet" (a key or certificate not held) rather
// than a record that must be refused.
inline bool waits_for_key(const crypto::CryptoError& e) { return e.kind == crypto::CryptoErrorKind::KeyUnavailable; }

}  // namespace plumwick::sync
