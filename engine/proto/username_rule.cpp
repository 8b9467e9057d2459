/*
 * Checks a name's shape first and only then whether it is kept back, so a badly shaped name yields
 * "username_invalid" without being compared with the reserved words. Nothing is normalised here:
 * "Admin" is invalid for its capital, not reserved.
 */
#include "engine/proto/username_rule.h"

#include <array>

namespace plumwick::proto {

namespace {

constexpr std::array<std::string_view, 59> kReserved = {
    "admin",     "administrator", "root",     "system",   "sysadmin",  "support", "help",     "helpdesk", "info",
    "security",  "abuse",         "postmaster", "webmaster", "hostmaster", "noreply", "no_reply", "no.reply",
    "official",  "staff",         "team",     "teams",    "moderator", "mod",     "owner",    "billing",  "sales",
    "contact",   "privacy",       "legal",    "api",      "www",       "mail",    "email",    "ftp",      "null",
    "undefined", "none",          "nobody",   "everyone", "here",      "all",     "me",       "you",      "anonymous",
    "guest",     "user",          "users",    "test",     "server",    "bot",     "invite",   "invites",  "notes",
    "note",      "status",        "settings", "account",  "login",     "signup"};

bool letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::string> username_fault(std::string_view n) {
  // The length test must stay first: for an empty name && stops there, before front() and back(),
  // which are undefined on an empty view.
  bool ok = n.size() >= 3 && n.size() <= 20 && letter_or_digit(n.front()) && letter_or_digit(n.back()) &&
            n.find("..") == std::string_view::npos;
  for (char c : n) ok = ok && (letter_or_digit(c) || c == '_' || c == '.');
  if (!ok) return "username_invalid";
  for (std::string_view r : kReserved)
    if (n == r) return "username_reserved";
  // Matched anywhere in the name, so "my.plumwick" is refused; the table above matches whole names
  // only, so "admin1" passes.
  if (n.find("plumwick") != std::string_view::npos || n.find("quorvex") != std::string_view::npos)
    return "username_reserved";
  return std::nullopt;
}

}  // namespace plumwick::proto
