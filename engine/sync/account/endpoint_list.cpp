/*
 * Builds and inspects the ordered list of servers an account can be reached at. Addresses are
 * cleaned first and then compared as exact text, so cleaning decides what counts as a duplicate.
 */
#include "engine/sync/account/endpoint_list.h"

#include <algorithm>

namespace plumwick::account {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// White space goes before the slashes, since a trailing blank would hide them: " host// " becomes
// "host".
std::string clean_url(std::string_view url) {
  url = trim(url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// A pin that is present but empty counts as no pin.
bool has_pin(const ServerEndpoint& e) { return e.cert_sha256 && !e.cert_sha256->empty(); }

}  // namespace

std::vector<ServerEndpoint> endpoints_from_info(const std::optional<std::string>& public_url,
                                                const std::vector<std::string>& urls,
                                                const std::optional<std::string>& cert_sha256) {
  const std::string pub = public_url ? clean_url(*public_url) : std::string();
  std::optional<std::string> pin;
  if (cert_sha256 && !trim(*cert_sha256).empty()) pin = *cert_sha256;
  std::vector<ServerEndpoint> out;
  // With public address "p/" and urls " a/ ", "a", "p" and "", the result is "a" with the pin,
  // then "p" without one.
  for (const std::string& raw : urls) {
    std::string url = clean_url(raw);
    if (url.empty() || url == pub) continue;
    if (std::ranges::any_of(out, [&](const ServerEndpoint& e) { return e.url == url; })) continue;
    out.push_back({std::move(url), pin});
  }
  if (!pub.empty()) out.push_back({pub, std::nullopt});
  return out;
}

// The check runs against the growing list, so repeats within extra are dropped too, and an entry
// already held keeps its own pin. Urls are not cleaned here: "a" and "a/" would both stay.
void append_new_endpoints(std::vector<ServerEndpoint>& list, const std::vector<ServerEndpoint>& extra) {
  for (const ServerEndpoint& e : extra)
    if (std::ranges::none_of(list, [&](const ServerEndpoint& known) { return known.url == e.url; })) list.push_back(e);
}

std::string pin_of(const std::vector<ServerEndpoint>& list) {
  for (const ServerEndpoint& e : list)
    if (has_pin(e)) return *e.cert_sha256;
  return {};
}

// An empty list, or one without pins, is not mixed.
bool is_mixed(const std::vector<ServerEndpoint>& list) {
  return !pin_of(list).empty() && std::ranges::any_of(list, [](const ServerEndpoint& e) { return !has_pin(e); });
}

}  // namespace plumwick::account
