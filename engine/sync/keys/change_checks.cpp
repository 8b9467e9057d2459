#include "engine/sync/keys/change_checks.h"

#include "engine/sync/base/server_ids.h"

namespace plumwick::sync {

namespace change_checks_local {
namespace {

crypto::CryptoResult<crypto::DeviceCertDto> signer_cert(const ChangeChecks& checks, std::string_view device) {
  if (!valid_server_id(device)) return crypto::invalid_err("bad device id");
  std::optional<crypto::DeviceCertDto> cert = checks.cert ? checks.cert(device) : std::nullopt;
  if (!cert) return crypto::crypto_err(crypto::CryptoErrorKind::KeyUnavailable, "no certificate of device " + std::string(device));
  return std::move(*cert);
}

}  // namespace
}  // namespace change_checks_local
using namespace change_checks_local;

bool signer_unknown(const ChangeChecks& checks, std::string_view device) {
  std::optional<crypto::DeviceCertDto> cert = checks.cert ? checks.cert(device) : std::nullopt;
  return !cert || !checks.signer || !checks.signer(cert->u);
}

bool sealed_with_retired_key(const ChangeChecks& checks, std::string_view space, const proto::ChangeDto& dto) {
  if (!dto.roster_seq || !checks.retired_from) return false;
  const std::optional<std::int64_t> from = checks.retired_from(space, dto.doc, dto.kv);
  return from && *dto.roster_seq >= *from;
}

crypto::CryptoResult<repo::PulledChange> open_pulled_change(const ChangeChecks& checks, const proto::ChangeDto& dto) {
  if (!dto.seq) return crypto::invalid_err("change without a sequence number");
  if (!valid_server_id(dto.doc)) return crypto::invalid_err("bad document id");
  crypto::DeviceCertDto cert = PW_TRY(signer_cert(checks, dto.device));
  auto decode = [](std::uint64_t actor, std::int64_t ctr, std::string_view body) {
    return Change::from_text(body, ActorId(actor), ctr);
  };
  auto span = [](const Change& c) { return c.counters_used(); };
  Change change = PW_TRY(crypto::open_change_as<Change>(checks.signer, checks.keys, dto, cert, decode, span));
  repo::PulledChange out;
  out.at = dto.at;
  out.change = std::move(change);
  out.device = dto.device;
  out.user = cert.u;
  out.seq = *dto.seq;
  return out;
}

crypto::CryptoResult<OpenedSnapshot> open_pulled_snapshot(const ChangeChecks& checks, const proto::SnapshotDto& dto) {
  if (!valid_server_id(dto.doc)) return crypto::invalid_err("bad document id");
  crypto::DeviceCertDto cert = PW_TRY(signer_cert(checks, dto.device));
  auto decode = [](std::string_view text) { return Snapshot::from_text(text); };
  auto doc_of = [](const Snapshot& s) -> const std::string& { return s.doc; };
  Snapshot snap = PW_TRY(crypto::check_snapshot_as<Snapshot>(checks.signer, checks.keys, dto, cert, decode, doc_of));
  return OpenedSnapshot{std::move(snap), cert.u};
}

}  // namespace plumwick::sync
