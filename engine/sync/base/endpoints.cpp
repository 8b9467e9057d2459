/*
 * Picks out the endpoints without a certificate pin; an empty pin string counts as none.
 */
#include "engine/sync/base/endpoints.h"

namespace plumwick::sync {

std::vector<std::string> unpinned_urls(const std::vector<ServerEndpoint>& endpoints) {
  std::vector<std::string> out;
  for (const ServerEndpoint& e : endpoints)
    if (!e.cert_sha256 || e.cert_sha256->empty()) out.push_back(e.url);
  return out;
}

}  // namespace plumwick::sync
