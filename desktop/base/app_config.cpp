/*
 * Builds the content security policy header from a fixed directive table, and parses version
 * texts. parse_semver cuts its text from the right, first build, then pre-release, then the three
 * numbers, and leaves the character checks to two small helpers.
 */
#include "desktop/base/app_config.h"

#include <array>
#include <cctype>
#include <charconv>

namespace plumwick::desktop::config {
namespace {

// "connect-src" also admits the page's own origin ('self', and the loopback
// WebSocket it opens on the page's own port, added by the writer), since the
// interface calls its commands, receives its events and reads its emoji
// tables from there. No other page may frame the interface.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kDirectives{{
    {"base-uri", "'none'"},
    {"connect-src", "'self' ipc: http://ipc.localhost att: http://att.localhost"},
    {"default-src", "'self'"},
    {"font-src", "'self' data:"},
    {"form-action", "'none'"},
    {"frame-ancestors", "'none'"},
    {"frame-src", "'none'"},
    {"img-src", "'self' data: blob: att: http://att.localhost"},
    {"media-src", "'self' blob: att: http://att.localhost"},
    {"object-src", "'none'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
}};

// Accepts "0" and "10", but not "01", a sign, trailing characters or a value too large for
// `unsigned`.
bool number(std::string_view s, unsigned& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Dot-separated, non-empty parts of letters, digits and hyphens: "rc.1" passes, "rc..1" and "rc."
// fail on an empty part.
bool identifiers(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The build goes first because it may hold a hyphen: in "1.2.3+a-b", looking for '-' first would
  // cut inside the build. "1.2.3-rc.1+abc" yields "abc", then "rc.1", then "1.2.3".
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!identifiers(v.build)) return err("versión no válida: " + std::string(text));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!identifiers(v.pre)) return err("versión no válida: " + std::string(text));
    rest = rest.substr(0, dash);
  }
  auto d1 = rest.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos || !number(rest.substr(0, d1), v.major) ||
      !number(rest.substr(d1 + 1, d2 - d1 - 1), v.minor) || !number(rest.substr(d2 + 1), v.patch))
    return err("versión no válida: " + std::string(text));
  return v;
}

std::span<const std::pair<std::string_view, std::string_view>> csp_directives() { return kDirectives; }

std::string content_security_policy(std::span<const std::string_view> script_hashes, uint16_t port) {
  std::string out;
  for (auto& [name, sources] : kDirectives) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    if (name == "connect-src") {
      constexpr std::string_view self = "'self'";
      out += self;
      out += " ws://127.0.0.1:" + std::to_string(port);
      out += sources.substr(self.size());
      continue;
    }
    out += sources;
    if (name == "script-src")
      for (auto h : script_hashes) {
        // Hashes are copied as given, so the caller supplies them with the single quotes that the
        // policy syntax requires.
        out += ' ';
        out += h;
      }
  }
  return out;
}

}  // namespace plumwick::desktop::config
