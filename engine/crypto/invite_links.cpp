/*
 * Writes an invitation as a token link and reads pasted text back into an `InviteRef`.
 * `invite::parse_text` lets the given parser sort the text into a token or the pieces of a web
 * address, then checks either form before returning a reference. The token form is decoded and
 * checked in `from_token`, the counterpart of `invite_link`.
 */
#include "engine/crypto/invite_links.h"

#include <algorithm>
#include <limits>

#include "crdt/json/json.h"
#include "engine/crypto/pairing.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/text.h"
#include "crdt/units/text_units.h"

namespace plumwick::crypto {
namespace {

bool is_secret(std::string_view text) {
  auto secret = decode_b64(text);
  return secret && secret->size() == kKeyBytes;
}

// One defect in a required member, the version, a listed address or the secret rejects the whole
// link.
std::optional<InviteRef> from_token(const invite_url::Token& form) {
  auto bytes = decode_b64(form.token);
  if (!bytes) return std::nullopt;
  auto value = json::parse(bytes->str());
  if (!value || !value->is_object()) return std::nullopt;
  auto s = (*value)["s"].as_string();
  auto i = (*value)["i"].as_string();
  auto k = (*value)["k"].as_string();
  if (!s || !i || !k) return std::nullopt;
  // Version 2 is preset, so a token without "p" counts as version 2, while an integer such as 3
  // replaces it below and is refused.
  InviteRef ref{std::string(*s), std::string(*i), std::string(*k), std::nullopt, std::nullopt, 2};
  if (const json::Array* u = (*value)["u"].as_array()) {
    std::vector<std::string> servers;
    // Entries that are not strings are skipped and do not reject the link.
    for (const auto& v : *u)
      if (auto text = v.as_string()) servers.emplace_back(*text);
    ref.u = std::move(servers);
  }
  if (auto f = (*value)["f"].as_string()) ref.f = std::string(*f);
  const json::Value& p = (*value)["p"];
  if (p.is_integer() && p.as_i64()) ref.p = *p.as_i64();

  if (ref.p != 2) return std::nullopt;
  if (utf::trim_white_space(ref.s).empty() || utf::trim_white_space(ref.i).empty()) return std::nullopt;
  // A web address that names one invitation must not carry the token of another.
  if (form.expected_id && *form.expected_id != ref.i) return std::nullopt;
  // This list serves only the address check, with repeats dropped after normalising. The returned
  // reference keeps the addresses as they were written.
  std::vector<std::string> servers;
  auto add = [&](std::string_view entry) {
    std::string server = normalize_server_url(entry);
    if (server.empty() || std::find(servers.begin(), servers.end(), server) != servers.end())
      return;
    servers.push_back(std::move(server));
  };
  add(ref.s);
  if (ref.u)
    for (const auto& entry : *ref.u) add(entry);
  // https, or plain http to this machine only.
  for (const auto& server : servers)
    if (!pairing::is_acceptable_server_url(server)) return std::nullopt;
  if (!is_secret(ref.k)) return std::nullopt;
  return ref;
}

}  // namespace

std::string invite_link(const InviteRef& ref) {
  json::Object o;
  o.set("s", ref.s);
  // An absent list is left out of the JSON, while a present but empty one is written as [].
  if (ref.u) {
    json::Array servers;
    for (const auto& s : *ref.u) servers.emplace_back(s);
    o.set("u", std::move(servers));
  }
  o.set_opt("f", ref.f);
  o.set("i", ref.i);
  o.set("k", ref.k);
  o.set("p", ref.p);
  std::string text = json::to_text(json::Value(std::move(o)));
  std::string link = std::string(kInviteLinkPrefix) + b64_url(as_bytes(text));
  // This buffer holds the invite secret in plain JSON, so it is wiped once encoded.
  secure_zero(text.data(), text.size());
  return link;
}

std::optional<invite_url::Form> invite_url::parse_token_link(std::string_view text) {
  // Mail and chat programs may wrap a long link, so white space inside it is dropped too.
  std::string compact = remove_white_space(text);
  if (!starts_with_ascii_ci(compact, kInviteLinkPrefix)) return std::nullopt;
  // Only the prefix is matched without regard to case. The token keeps its case, which base64
  // depends on, and is not decoded until `from_token`.
  return Token{compact.substr(kInviteLinkPrefix.size()), std::nullopt};
}

std::optional<InviteRef> invite::parse_text(std::string_view text,
                                            const invite_url::Parser& parse) {
  auto form = parse(text);
  if (!form) return std::nullopt;
  if (const auto* web = std::get_if<invite_url::Web>(&*form)) {
    if (!is_secret(web->secret)) return std::nullopt;
    if (!pairing::is_acceptable_server_url(normalize_server_url(web->server))) return std::nullopt;
    // The web form has no room for further addresses, a fingerprint or a version, so those are
    // unset and the version is 2.
    return InviteRef{web->server, web->id, web->secret, std::nullopt, std::nullopt, 2};
  }
  return from_token(std::get<invite_url::Token>(*form));
}

}  // namespace plumwick::crypto
