// Serving the embedded interface: a request path resolves to one file of the
// built interface (frontend/embedded.h), decompressed, with its content type;
// HTML pages carry the content security policy. Paths that name no file get
// the entry page, except under /assets/ and /emoji/, where a miss stays a miss.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell/loopback_server.h"

namespace plumwick::desktop::shell {

struct ResolvedAsset {
  std::string key;           // "/index.html"
  std::string body;          // plain bytes
  std::string content_type;
  bool html = false;
};

// Resolves a request target (any "?" or "#" part is ignored).
std::optional<ResolvedAsset> resolve_embedded(std::string_view target);

// The policy sent with every HTML page served on PORT: the built-in
// directives, with the hashes of every embedded script added to "script-src".
std::string content_security_policy(uint16_t port);

// The loopback server's asset source over the embedded set.
AssetSource embedded_asset_source();

}  // namespace plumwick::desktop::shell
