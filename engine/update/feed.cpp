/*
 * Turns the raw bytes of an update feed into a manifest that the rest of the updater can use, and
 * picks notes and a package from it. verify_feed reads the envelope, checks its signature and only
 * then parses the payload. The addresses come from the unsigned envelope, so they pass through
 * resolve_url and url_acceptable, both built on libcurl's URL parser. package_for later joins them
 * with the signed digests by install kind.
 */
#include "engine/update/feed.h"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <memory>

#include "common/base64.h"
#include "crdt/json/json.h"
#include "engine/app/env.h"
#include "engine/crypto/sign.h"

namespace plumwick::update {
namespace {

// Owns one libcurl URL handle. It must not be copied, since both copies would free the same
// handle. part needs an earlier successful set, which also proves that h is not null.
struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() {
    if (h) curl_url_cleanup(h);
  }
  // Setting a URL on a handle that already holds one resolves the new text against it; resolve_url
  // depends on this. The flag admits schemes libcurl cannot transfer, leaving that choice to
  // url_acceptable.
  bool set(std::string_view url) {
    const std::string text(url);
    return h && curl_url_set(h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }
  std::optional<std::string> part(CURLUPart which) const {
    char* out = nullptr;
    if (curl_url_get(h, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool is_integer_one(const json::Value& v) { return v.is_integer() && v.as_u64() == 1u; }

// All or nothing: one value that is not a string empties the whole table, without failing the
// feed.
OrderedMap<std::string> read_notes(const json::Value& v) {
  OrderedMap<std::string> out;
  const auto* obj = v.as_object();
  if (!obj) return {};
  for (const auto& [k, val] : *obj) {
    auto s = val.as_string();
    if (!s) return {};
    out.emplace_back(k, std::string(*s));
  }
  return out;
}

// Accepts two forms, [digest, size] or {"sha256": digest, "size": size}. An array of any other
// length than 2 is refused. The digest's text is not checked here.
std::optional<Download> read_download(const json::Value& v) {
  const json::Value* digest = nullptr;
  const json::Value* size = nullptr;
  if (const auto* arr = v.as_array()) {
    if (arr->size() != 2) return std::nullopt;
    digest = &(*arr)[0];
    size = &(*arr)[1];
  } else if (const auto* obj = v.as_object()) {
    digest = obj->find("sha256");
    size = obj->find("size");
  } else {
    return std::nullopt;
  }
  if (!digest || !size) return std::nullopt;
  auto d = digest->as_string();
  auto n = size->as_u64();
  if (!d || !n) return std::nullopt;
  return Download{std::string(*d), *n};
}

OrderedMap<Download> read_downloads(const json::Value& v) {
  OrderedMap<Download> out;
  const auto* obj = v.as_object();
  if (!obj) return {};
  for (const auto& [k, val] : *obj) {
    auto d = read_download(val);
    // One malformed entry drops all downloads, so package_for then finds no package for any kind.
    if (!d) return {};
    out.emplace_back(k, std::move(*d));
  }
  return out;
}

// Unlike the downloads, a bad entry is skipped alone. With a feed at /v3/stable.json,
// "pkg/setup.exe" becomes /v3/pkg/setup.exe on the same host. Text that cannot be resolved still
// has to pass url_acceptable.
OrderedMap<std::string> read_urls(const json::Value& v, std::string_view feed_address) {
  OrderedMap<std::string> out;
  const auto* obj = v.as_object();
  if (!obj) return out;
  for (const auto& [k, val] : *obj) {
    auto text = val.as_string();
    if (!text) continue;
    std::string url = resolve_url(feed_address, *text).value_or(std::string(*text));
    if (url_acceptable(url)) out.emplace_back(k, std::move(url));
  }
  return out;
}

std::optional<std::string> optional_text(const json::Value& v) {
  if (auto s = v.as_string()) return std::string(*s);
  return std::nullopt;
}

}  // namespace

bool url_acceptable(std::string_view url) {
  UrlHandle u;
  if (!u.set(url)) return false;
  auto scheme = u.part(CURLUPART_SCHEME);
  if (!scheme) return false;
  if (ascii_lower(*scheme) == "https") return true;
  auto host = u.part(CURLUPART_HOST);
  if (!host) return false;
  const std::string h = ascii_lower(*host);
  return h == "localhost" || h == "127.0.0.1";
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle u;
  if (!u.set(base)) return std::nullopt;
  if (!u.set(reference)) return std::nullopt;
  return u.part(CURLUPART_URL);
}

std::string feed_url() {
  if (auto v = app::env_text("PLUMWICK_UPDATE_FEED"); v && url_acceptable(*v)) return *v;
  return std::string(kDefaultFeedUrl);
}

Result<UpdateManifest> verify_feed(std::span<const std::uint8_t> body, std::string_view feed_address,
                                   std::span<const FeedKey> keys) {
  // Checked before parsing to bound the work: 262144 bytes pass, 262145 do not.
  if (body.size() > kMaxFeedBytes) return err("canal demasiado grande");
  json::Value env = PW_TRY(json::parse(body));
  if (!is_integer_one(env["format"])) return err("sobre desconocido");
  auto key_id = env["key"].as_string();
  if (!key_id) return err("sin llave");
  const FeedKey* key = nullptr;
  for (const auto& k : keys)
    if (k.id == *key_id) key = &k;
  if (!key) return err("llave " + std::string(*key_id) + " desconocida");

  auto payload = base64::decode_std(env["payload"].as_string().value_or(""));
  if (!payload) return err("payload: base64 no válido");
  // A missing signature is read as empty text and cannot pass the 64-byte check below.
  auto signature = base64::decode_std(env["signature"].as_string().value_or(""));
  if (!signature) return err("signature: base64 no válido");
  auto public_key = base64::decode_std(key->public_key_b64);
  if (!public_key || public_key->size() != 32) return err("llave");
  if (signature->size() != 64) return err("firma");

  std::vector<std::uint8_t> message;
  // These 17 bytes are part of what is signed, so a 100-byte payload gives a 117-byte message and
  // a signature over the payload alone does not verify.
  constexpr std::string_view kPrefix = "PLUMWICK-UPDATE1\n";
  message.reserve(kPrefix.size() + payload->size());
  message.insert(message.end(), kPrefix.begin(), kPrefix.end());
  message.insert(message.end(), payload->begin(), payload->end());
  if (!crypto::verify_signature(key->public_key_b64, crypto::ByteView(message), base64::encode_std(*signature)))
    return err("FIRMA NO VÁLIDA");

  // Parses the same bytes the signature covered; nothing from the payload is interpreted before
  // this point.
  json::Value m = PW_TRY(json::parse(std::span<const std::uint8_t>(*payload)));
  auto app = m["app"].as_string();
  if (!is_integer_one(m["format"]) || !app || *app != kAppId) return err("canal de otra app");
  auto version = m["version"].as_string();
  if (!version) return err("sin versión");

  UpdateManifest out;
  out.version = std::string(*version);
  out.notes = read_notes(m["notes"]);
  out.downloads = read_downloads(m["downloads"]);
  // Read from the envelope, not the signed manifest, so an address says only where to fetch, never
  // what to accept.
  out.urls = read_urls(env["urls"], feed_address);
  out.released = optional_text(m["released"]);
  out.page = optional_text(m["page"]);
  return out;
}

Result<UpdateManifest> verify_feed(std::span<const std::uint8_t> body, std::string_view feed_address) {
  const std::array<FeedKey, 1> keys{builtin_feed_key()};
  return verify_feed(body, feed_address, keys);
}

std::string notes_for(const UpdateManifest& m, std::string_view lang) {
  if (const auto* s = find_entry(m.notes, lang)) return *s;
  std::string alt;
  if (lang == "es") {
    alt = "es-ES";
  } else {
    // For example "pt_BR" is looked up as written, then as "pt-BR", then "en".
    alt = std::string(lang);
    for (char& c : alt)
      if (c == '_') c = '-';
  }
  if (const auto* s = find_entry(m.notes, alt)) return *s;
  if (const auto* s = find_entry(m.notes, "en")) return *s;
  return "";
}

std::optional<Package> package_for(const UpdateManifest& m, const std::optional<std::string>& kind) {
  if (!kind) return std::nullopt;
  const auto* d = find_entry(m.downloads, *kind);
  const auto* u = find_entry(m.urls, *kind);
  if (!d || !u) return std::nullopt;
  return Package{*d, *u};
}

}  // namespace plumwick::update
