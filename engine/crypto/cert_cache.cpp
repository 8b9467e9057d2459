#include "engine/crypto/cert_cache.h"

#include "crdt/json/json.h"
#include "crdt/json/json_record.h"

namespace plumwick::crypto {
namespace {

std::string row_key(std::string_view device_id) {
  std::string key(kSyncKvPrefix);
  key += "cert.";
  key += device_id;
  return key;
}

bool same_cert(const DeviceCertDto& a, const DeviceCertDto& b) {
  return a.u == b.u && a.d == b.d && a.sp == b.sp && a.n == b.n && a.p == b.p && a.t == b.t &&
         a.sig == b.sig;
}

}  // namespace

std::string device_cert_json(const DeviceCertDto& cert) {
  json::Object o;
  o.set("u", cert.u);
  o.set("d", cert.d);
  o.set("sp", cert.sp);
  o.set("n", cert.n);
  o.set("p", cert.p);
  o.set("t", cert.t);
  o.set("sig", cert.sig);
  return json::to_text(json::Value(std::move(o)));
}

Result<DeviceCertDto> parse_device_cert(std::string_view text) {
  return json::read_text(text, [](const json::Node& node) -> Result<DeviceCertDto> {
    json::Record r(node, "DeviceCertDto", 7);
    DeviceCertDto cert;
    cert.u = r.req<std::string>("u");
    cert.d = r.req<std::string>("d");
    cert.sp = r.req<std::string>("sp");
    cert.n = r.req<std::string>("n");
    cert.p = r.req<std::string>("p");
    cert.t = r.req<std::int64_t>("t");
    cert.sig = r.req<std::string>("sig");
    PW_TRY(r.finish());
    return cert;
  });
}

DeviceCertCache::DeviceCertCache(RepoKv& repo, TrustedKey trusted_key)
    : repo_(repo), trusted_key_(std::move(trusted_key)) {}

std::size_t DeviceCertCache::store_device_certs(std::string_view user_id,
                                                const std::vector<DeviceCertDto>& certs) {
  // The lookup may lock the repository: neither lock is held here.
  auto trusted = trusted_key_(user_id);
  if (!trusted) return 0;
  std::size_t written = 0;
  for (const auto& cert : certs) {
    if (cert.u != user_id) continue;
    // Verified before it goes anywhere near the cache or the table.
    if (!account::verify_device_cert(cert, *trusted, std::string_view(cert.d), user_id)) continue;
    bool cached;
    {
      std::lock_guard lock(mutex_);
      auto it = certs_.find(cert.d);
      cached = it != certs_.end();
      // A device id never changes hands: a certificate naming another user
      // does not replace the cached one.
      if (cached && (it->second.u != cert.u || same_cert(it->second, cert))) continue;
    }
    if (!cached) {
      // Not in memory (first store after a start): the stored row still
      // tells whose device this is. Read without holding the map's mutex.
      if (auto row = repo_.kv_get(row_key(cert.d))) {
        auto stored = parse_device_cert(*row);
        if (stored && stored->d == cert.d && stored->u != cert.u) continue;
      }
    }
    {
      std::lock_guard lock(mutex_);
      auto [it, inserted] = certs_.try_emplace(cert.d, cert);
      if (!inserted) {
        if (it->second.u != cert.u) continue;
        it->second = cert;
      }
    }
    if (repo_.kv_put(row_key(cert.d), device_cert_json(cert))) ++written;
  }
  return written;
}

std::optional<DeviceCertDto> DeviceCertCache::get(std::string_view device_id) {
  {
    std::lock_guard lock(mutex_);
    auto it = certs_.find(device_id);
    if (it != certs_.end()) return it->second;
  }
  auto row = repo_.kv_get(row_key(device_id));
  if (!row) return std::nullopt;
  auto cert = parse_device_cert(*row);
  // A row filed under another device id is not this device's certificate.
  if (!cert || cert->d != device_id) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto [it, inserted] = certs_.emplace(cert->d, *cert);
  return it->second;
}

}  // namespace plumwick::crypto
