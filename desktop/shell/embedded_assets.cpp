/*
 * Serves the interface files built into the program. resolve_embedded turns a request target into
 * a key, looks it up, falls back to HTML pages where that is allowed, and decompresses the match.
 * embedded_asset_source wraps this for the server: it marks HTML pages with the current theme and
 * adds their policy and cache headers. Each request decompresses its file anew, and a damaged file
 * is logged and then answered like a miss.
 */
#include "desktop/shell/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/base/app_config.h"
#include "frontend/embedded.h"

namespace plumwick::desktop::shell {
namespace {

const frontend::EmbeddedFile* find(std::string_view key) {
  auto files = frontend::embedded_files();
  // The binary search relies on the embedded list being sorted by key; out of order, files that
  // exist could be missed.
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const frontend::EmbeddedFile& f, std::string_view k) { return f.key < k; });
  return it != files.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> decompress(const frontend::EmbeddedFile& f) {
  std::string out(f.plain_size, '\0');
  size_t size = out.size();
  auto rc = BrotliDecoderDecompress(f.stored.size(), reinterpret_cast<const uint8_t*>(f.stored.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  // size goes in as the buffer's capacity and comes back as the bytes written, so a result shorter
  // than recorded is refused too.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != f.plain_size) return std::nullopt;
  return out;
}

std::string_view content_type_of(std::string_view key) {
  // The type follows the last dot: "/a.min.js" gives ".js". A key without a dot gives an empty
  // extension and the generic type at the end. Case matters.
  auto ext = key.substr(std::min(key.size(), key.rfind('.') == std::string_view::npos ? key.size() : key.rfind('.')));
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  return "application/octet-stream";
}

constexpr std::string_view kTarget = "shell";

}  // namespace

std::optional<ResolvedAsset> resolve_embedded(std::string_view target) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  // At most one slash goes from each end: "/docs/?x=1" becomes "docs" and then the key "/docs",
  // while "/" becomes empty and so the entry page.
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  std::string key = "/" + std::string(path);

  const frontend::EmbeddedFile* file = find(key);
  // Missing build files and emoji tables are real misses: answering them with
  // the entry page would hand a script or a text reader an HTML document.
  bool strict = key.starts_with("/assets/") || key.starts_with("/emoji/");
  if (!file && !strict) {
    // The candidates are built from the requested key before the loop overwrites it. "/notes"
    // tries "/notes.html", "/notes/index.html" and "/index.html", and key ends as the file found,
    // which decides the content type and the html flag.
    for (std::string next : {key + ".html", key + "/index.html", std::string("/index.html")}) {
      PW_LOG_DEBUG(kTarget, "asset {} not found, trying {}", key, next);
      key = next;
      if ((file = find(key))) break;
    }
  }
  if (!file) return std::nullopt;
  auto body = decompress(*file);
  if (!body) {
    PW_LOG_ERROR(kTarget, "embedded asset {} is damaged", key);
    return std::nullopt;
  }
  ResolvedAsset a;
  a.key = key;
  a.body = std::move(*body);
  a.content_type = std::string(content_type_of(key));
  a.html = key.ends_with(".html");
  return a;
}

std::string content_security_policy(uint16_t port) {
  std::vector<std::string_view> hashes;
  for (const char* h : frontend::embedded_script_hashes()) hashes.emplace_back(h);
  return config::content_security_policy(hashes, port);
}

std::string with_theme_mode(std::string html, std::string_view mode) {
  constexpr std::string_view kMark = R"(data-theme="light")";
  const std::string_view known = mode == "light" || mode == "dark" ? mode : "system";
  // Only the first mark is replaced, and a page without one comes back unchanged. Mode "system"
  // yields data-theme="light" with data-theme-mode="system".
  size_t at = html.find(kMark);
  if (at == std::string::npos) return html;
  html.replace(at, kMark.size(),
               fmt::format(R"(data-theme="{}" data-theme-mode="{}")", known == "dark" ? "dark" : "light", known));
  return html;
}

AssetSource embedded_asset_source(std::function<std::string()> theme_mode) {
  return [theme_mode = std::move(theme_mode)](std::string_view path, uint16_t port) -> std::optional<Asset> {
    auto r = resolve_embedded(path);
    if (!r) return std::nullopt;
    Asset a;
    a.content_type = std::move(r->content_type);
    a.body = std::move(r->body);
    if (r->html && theme_mode) a.body = with_theme_mode(std::move(a.body), theme_mode());
    if (r->html) {
      a.headers.emplace_back("Content-Security-Policy", content_security_policy(port));
      // A browser may store the page but must revalidate it before reuse, so an old theme mark is
      // not simply shown again.
      a.headers.emplace_back("Cache-Control", "no-cache");
    }
    a.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return a;
  };
}

}  // namespace plumwick::desktop::shell
