/*
 * Names the kind of a pasted text by parsing it, trying the invitation first.
 */
#include "desktop/cmd_app/classify_code.h"

#include "engine/crypto/invite_links.h"
#include "engine/crypto/pairing.h"

namespace plumwick::desktop {

std::optional<std::string> classify_code(std::string_view text) {
  if (crypto::invite::parse_text(text)) return "invite";
  auto code = crypto::pairing::decode_pairing_code(text);
  if (!code || code->version != 2) return std::nullopt;
  // The key decides first, whether or not a user id is present.
  if (code->key) return "pair";
  if (!code->user_id) return "bootstrap";
  return "recover";
}

}  // namespace plumwick::desktop
