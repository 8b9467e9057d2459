#include "engine/sync/base/invite_url.h"

#include "engine/crypto/text.h"

namespace plumwick::invite_url {

namespace {

// Spelled out so that the result depends on no locale and holds for negative `char` values too.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string with_https(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (crypto::starts_with_ascii_ci(text, "https://") || crypto::starts_with_ascii_ci(text, "http://"))
    return std::string(text);
  return "https://" + std::string(text);
}

}  // namespace plumwick::invite_url
