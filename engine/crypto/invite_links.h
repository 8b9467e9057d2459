// Invitation links. The token form is "plumwick:invite:" followed by the
// URL-safe base64 of a small JSON object {"s","u"?,"f"?,"i","k","p"}: the
// server, its other addresses, its certificate fingerprint, the invitation id
// and the invite secret. A link carries the secret: it is never logged or put
// in an error text.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plumwick::crypto {

struct InviteRef {
  std::string s;  // server base address
  std::string i;  // invitation id
  std::string k;  // the secret: URL-safe base64 of 32 bytes
  std::optional<std::vector<std::string>> u;
  std::optional<std::string> f;
  std::int64_t p = 2;

  bool operator==(const InviteRef&) const = default;
  // Server and id only.
  friend std::ostream& operator<<(std::ostream& os, const InviteRef& r) {
    return os << "InviteRef{" << r.s << ", " << r.i << "}";
  }
};

inline constexpr std::string_view kInviteLinkPrefix = "plumwick:invite:";

std::string invite_link(const InviteRef& ref);

namespace invite_url {
// What a pasted text holds: a token (with the invitation id the surrounding
// web address expects, if any) or the pieces of a web address.
struct Token {
  std::string token;
  std::optional<std::string> expected_id;
};
struct Web {
  std::string server;
  std::string id;
  std::string secret;
};
using Form = std::variant<Token, Web>;
using Parser = std::function<std::optional<Form>(std::string_view text)>;

// The token link alone: white space removed, then "plumwick:invite:"
// (ASCII letters in any case) and the token. The directory's reader, which
// also knows the web form, plugs in through `Parser`.
std::optional<Form> parse_token_link(std::string_view text);
}  // namespace invite_url

namespace invite {
// The reference of a pasted invitation, or nothing for any defect.
std::optional<InviteRef> parse_text(std::string_view text,
                                    const invite_url::Parser& parse = invite_url::parse_token_link);
}  // namespace invite

}  // namespace plumwick::crypto
