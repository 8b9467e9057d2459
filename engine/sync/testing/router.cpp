/*
 * Matches a request's method and path against the routes in the order they were added, and decodes
 * the parts of a request that handlers read. A pattern is split when its route is added and a path
 * is split the same way when it arrives, so matching goes segment by segment. Decoding comes after
 * the split, so an encoded slash stays inside its segment.
 */
#include "engine/sync/testing/router.h"

#include <cctype>

#include "crdt/json/json.h"

namespace plumwick::sync_test {
namespace {

// One leading slash is dropped and empty segments are kept: "/v2/spaces" gives "v2" and "spaces",
// "/v2/" gives "v2" and "", and "/" gives one empty segment.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  while (i <= path.size()) {
    const std::size_t j = path.find('/', i);
    const std::size_t end = j == std::string_view::npos ? path.size() : j;
    out.emplace_back(path.substr(i, end - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::optional<std::string_view> Request::bearer() const {
  auto h = header("Authorization");
  if (!h || !h->starts_with("Bearer ")) return std::nullopt;
  return h->substr(7);
}

Response Response::json(std::string body, int status) { return {status, "application/json", std::move(body), false}; }

Response Response::error(int status, std::string_view code, std::string_view message) {
  json::Object o;
  o.insert("code", std::string(code));
  o.insert("message", std::string(message));
  return json(json::to_text(json::Value(std::move(o))), status);
}

Response Response::empty(int status) { return {status, "", "", false}; }

void Router::add(std::string method, std::string pattern, Handler handler) {
  Route r{std::move(method), pattern, split_path(pattern), std::move(handler)};
  routes_.push_back(std::move(r));
}

Router::Match Router::match(std::string_view method, std::string_view path, bool* path_known) const {
  const std::vector<std::string> segs = split_path(path);
  if (path_known) *path_known = false;
  for (const Route& r : routes_) {
    if (r.segments.size() != segs.size()) continue;
    std::map<std::string, std::string> params;
    bool ok = true;
    for (std::size_t i = 0; i < segs.size() && ok; ++i) {
      const std::string& p = r.segments[i];
      // A name needs at least one character between the braces, so "{}" is matched as plain text.
      if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
        if (segs[i].empty()) ok = false;
        else params[p.substr(1, p.size() - 2)] = percent_decode(segs[i]);
      } else {
        ok = p == segs[i];
      }
    }
    if (!ok) continue;
    // Checked after the path, so that `path_known` is set only by a route whose path fits; the
    // search goes on, since a later route may have the method.
    if (r.method != method) {
      if (path_known) *path_known = true;
      continue;
    }
    // The handler pointer leads into `routes_`, so it holds only until the next add().
    return {&r.handler, r.method + " " + r.pattern, std::move(params)};
  }
  return {nullptr, std::string(method) + " " + std::string(path), {}};
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there: "%2F" gives 2 * 16 + 15 = 47, a slash, while "%2" at the end or
    // "%zz" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  while (i < query.size()) {
    std::size_t j = query.find('&', i);
    if (j == std::string_view::npos) j = query.size();
    const std::string_view pair = query.substr(i, j - i);
    const std::size_t eq = pair.find('=');
    // A repeated name keeps its last value, and only the first "=" divides: "a=b=c" gives "a" the
    // value "b=c".
    if (!pair.empty())
      out[percent_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    i = j + 1;
  }
  return out;
}

}  // namespace plumwick::sync_test
