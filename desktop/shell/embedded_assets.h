// Serving the embedded interface: a request path resolves to one file of the
// built interface (frontend/embedded.h), decompressed, with its content type;
// HTML pages carry the content security policy. Paths that name no file get
// the entry page, except under /assets/ and /emoji/, where a miss stays a miss.
#pragma once

#include <functional>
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

// The entry page with the user's theme already on its root element, so a dark
// window does not show a light page until the interface has read its
// settings: MODE "dark" marks it dark; every mode is named in
// `data-theme-mode` ("system" for anything but "light" and "dark"), which
// lets the interface follow a dark system before its first answer.
std::string with_theme_mode(std::string html, std::string_view mode);

// The loopback server's asset source over the embedded set; THEME_MODE, when
// given, is asked for the chosen theme each time the entry page is served.
AssetSource embedded_asset_source(std::function<std::string()> theme_mode = {});

}  // namespace plumwick::desktop::shell
