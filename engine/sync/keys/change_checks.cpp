/*
 * Turns signed records from the server into changes and snapshots, with the certificates, signer
 * keys and document keys supplied by the callbacks of `ChangeChecks`. A page of changes goes
 * through in two phases: the calling thread does the lookups, then worker threads do the costly
 * opening on the results alone. Signatures can be checked ahead of that, and the keys found are
 * passed on by index. Each change has its own result, so one that fails does not stop the others.
 */
#include "engine/sync/keys/change_checks.h"

#include <map>

#include "common/panic.h"
#include "common/parallel.h"
#include "engine/sync/base/server_ids.h"

namespace plumwick::sync {

namespace {

crypto::CryptoResult<crypto::DeviceCertDto> signer_cert(const ChangeChecks& checks, std::string_view device) {
  if (!valid_server_id(device)) return crypto::invalid_err("bad device id");
  // A missing certificate is reported as KeyUnavailable, so `waits_for_key` holds and the record
  // can be tried again. A malformed id is refused before the lookup is asked.
  std::optional<crypto::DeviceCertDto> cert = checks.cert ? checks.cert(device) : std::nullopt;
  if (!cert) return crypto::crypto_err(crypto::CryptoErrorKind::KeyUnavailable, "no certificate of device " + std::string(device));
  return std::move(*cert);
}

// What one change needs of the account's caches, looked up beforehand.
struct Resolved {
  // An empty field means the lookup gave nothing or was not made; the opening then fails for this
  // change alone.
  std::optional<crypto::DeviceCertDto> cert;
  std::optional<std::string> signer;
  std::optional<crypto::DocKeys> key;
};

// The checks of one change over what was looked up for it.
ChangeChecks fixed_checks(const Resolved& r) {
  // The lambdas hold `r` by reference, so it must outlive the checks made here. They answer from
  // `r` and never call the account's own callbacks, which keeps those off the worker threads. The
  // signer is given only for the certificate's user and the certificate only for its device, while
  // the key lookup ignores its arguments because `r.key` was looked up for this very change.
  ChangeChecks out;
  out.signer = [&r](std::string_view user) -> std::optional<std::string> {
    if (!r.cert || user != r.cert->u) return std::nullopt;
    return r.signer;
  };
  out.cert = [&r](std::string_view device) -> std::optional<crypto::DeviceCertDto> {
    if (!r.cert || device != r.cert->d) return std::nullopt;
    return r.cert;
  };
  out.keys = [&r](std::string_view, std::int64_t) { return r.key; };
  return out;
}

crypto::CryptoResult<repo::PulledChange> open_guarded(const ChangeChecks& checks, const proto::ChangeDto& dto,
                                                      std::string_view signed_by) {
  // An exception becomes the error of this one change instead of leaving the job on its thread and
  // taking the rest of the page with it.
  try {
    return open_pulled_change(checks, dto, signed_by);
  } catch (...) {
    return crypto::invalid_err("change not opened: " + record_panic(std::current_exception()));
  }
}

}  // namespace

bool signer_unknown(const ChangeChecks& checks, std::string_view device) {
  std::optional<crypto::DeviceCertDto> cert = checks.cert ? checks.cert(device) : std::nullopt;
  return !cert || !checks.signer || !checks.signer(cert->u);
}

bool sealed_with_retired_key(const ChangeChecks& checks, std::string_view space, const proto::ChangeDto& dto) {
  if (!dto.roster_seq || !checks.retired_from) return false;
  const std::optional<std::int64_t> from = checks.retired_from(space, dto.doc, dto.kv);
  // The bound is inclusive: with a key retired from position 12, a change at 11 gives false and
  // one at 12 gives true. A change without a position, or a key not known to be retired, gives
  // false.
  return from && *dto.roster_seq >= *from;
}

crypto::CryptoResult<repo::PulledChange> open_pulled_change(const ChangeChecks& checks, const proto::ChangeDto& dto,
                                                            std::string_view signed_by) {
  // Checked first because `*dto.seq` is read at the end without another test.
  if (!dto.seq) return crypto::invalid_err("change without a sequence number");
  if (!valid_server_id(dto.doc)) return crypto::invalid_err("bad document id");
  crypto::DeviceCertDto cert = PW_TRY(signer_cert(checks, dto.device));
  auto decode = [](std::uint64_t actor, std::int64_t ctr, std::string_view body) {
    return Change::from_text(body, ActorId(actor), ctr);
  };
  auto span = [](const Change& c) { return c.counters_used(); };
  Change change =
      PW_TRY(crypto::open_change_as<Change>(checks.signer, checks.keys, dto, cert, decode, span, signed_by));
  repo::PulledChange out;
  out.at = dto.at;
  out.change = std::move(change);
  out.device = dto.device;
  // The user comes from the device's certificate, not from a field of the record.
  out.user = cert.u;
  out.seq = *dto.seq;
  return out;
}

std::vector<crypto::CryptoResult<repo::PulledChange>> open_pulled_changes(
    const ChangeChecks& checks, const std::vector<proto::ChangeDto>& changes, const std::vector<bool>& wanted,
    unsigned threads, const std::vector<std::string>* signed_by) {
  // The lookups, each asked once per page.
  std::map<std::string, std::optional<crypto::DeviceCertDto>, std::less<>> certs;
  std::map<std::string, std::optional<std::string>, std::less<>> signers;
  std::map<std::pair<std::string, std::int64_t>, std::optional<crypto::DocKeys>> keys;
  // One entry per change, by the same index. `wanted` is read at each index too, so it needs at
  // least as many entries as `changes`.
  std::vector<Resolved> resolved(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const proto::ChangeDto& c = changes[i];
    // A skipped change keeps an empty `Resolved`. If it was wanted, its bad id is refused again in
    // `open_pulled_change`, which gives the caller the proper error.
    if (!wanted[i] || !valid_server_id(c.device) || !valid_server_id(c.doc)) continue;
    auto cert = certs.find(c.device);
    // A lookup without a result is stored as well: 50 changes of one unknown device ask for its
    // certificate once.
    if (cert == certs.end()) cert = certs.emplace(c.device, checks.cert ? checks.cert(c.device) : std::nullopt).first;
    Resolved& r = resolved[i];
    r.cert = cert->second;
    if (r.cert) {
      auto signer = signers.find(r.cert->u);
      if (signer == signers.end())
        signer = signers.emplace(r.cert->u, checks.signer ? checks.signer(r.cert->u) : std::nullopt).first;
      r.signer = signer->second;
    }
    // Keyed by document and key version together, since changes of one document may be sealed with
    // different versions.
    auto key = keys.find({c.doc, c.kv});
    if (key == keys.end()) key = keys.emplace(std::pair{c.doc, c.kv}, checks.keys ? checks.keys(c.doc, c.kv) : std::nullopt).first;
    r.key = key->second;
  }

  // Each job writes only the slot of its own index, so the threads need no lock. Slots still empty
  // afterwards belong to changes that were not wanted.
  std::vector<std::optional<crypto::CryptoResult<repo::PulledChange>>> opened(changes.size());
  // A thread for every 16 changes or so, up to `threads` (this one among them).
  for_each_on_threads(changes.size(), threads, 16, [&](std::size_t i) {
    if (!wanted[i]) return;
    // An index beyond the end of `signed_by` gives an empty view, the same as a signature not
    // checked before.
    const std::string_view by = signed_by && i < signed_by->size() ? std::string_view((*signed_by)[i]) : std::string_view();
    opened[i] = open_guarded(fixed_checks(resolved[i]), changes[i], by);
  });

  std::vector<crypto::CryptoResult<repo::PulledChange>> out;
  out.reserve(changes.size());
  for (auto& o : opened)
    out.push_back(o ? std::move(*o) : crypto::CryptoResult<repo::PulledChange>(crypto::invalid_err("not asked")));
  return out;
}

std::vector<std::string> check_signatures(const ChangeChecks& checks, const std::vector<proto::ChangeDto>& changes,
                                          const std::vector<bool>& wanted, unsigned threads) {
  // The signing key of each change's device, looked up once per device.
  std::map<std::string, std::string, std::less<>> keys_of;
  // Points into the values of `keys_of`. A std::map does not move its elements when it grows, so
  // the pointers stay valid while later devices are added.
  std::vector<const std::string*> key(changes.size(), nullptr);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const proto::ChangeDto& c = changes[i];
    if (!wanted[i] || !valid_server_id(c.device)) continue;
    auto it = keys_of.find(c.device);
    if (it == keys_of.end()) {
      std::optional<crypto::DeviceCertDto> cert = checks.cert ? checks.cert(c.device) : std::nullopt;
      // A certificate that names another device counts as none. The empty string is stored all the
      // same, so the device is not asked for again.
      it = keys_of.emplace(c.device, cert && cert->d == c.device ? cert->sp : std::string()).first;
    }
    if (!it->second.empty()) key[i] = &it->second;
  }
  std::vector<std::string> out(changes.size());
  for_each_on_threads(changes.size(), threads, 16, [&](std::size_t i) {
    if (!key[i]) return;
    try {
      // The result is the key itself, not a flag, so that the later open can tell which key the
      // signature was checked under.
      if (crypto::change_signature_holds(changes[i], *key[i])) out[i] = *key[i];
    } catch (...) {
      record_panic(std::current_exception());  // left to its open
    }
  });
  return out;
}

crypto::CryptoResult<OpenedSnapshot> open_pulled_snapshot(const ChangeChecks& checks, const proto::SnapshotDto& dto) {
  if (!valid_server_id(dto.doc)) return crypto::invalid_err("bad document id");
  crypto::DeviceCertDto cert = PW_TRY(signer_cert(checks, dto.device));
  auto decode = [](std::string_view text) { return Snapshot::from_text(text); };
  auto doc_of = [](const Snapshot& s) -> const std::string& { return s.doc; };
  Snapshot snap = PW_TRY(crypto::check_snapshot_as<Snapshot>(checks.signer, checks.keys, dto, cert, decode, doc_of));
  // As with changes, the user is taken from the certificate of the signing device.
  return OpenedSnapshot{std::move(snap), cert.u};
}

}  // namespace plumwick::sync
