// The application's built-in configuration: its identity and the content
// security policy of the interface. Fixed at build time; nothing here is read
// from a file or the environment.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace plumwick::desktop::config {

inline constexpr std::string_view kProductName = "Plumwick";
inline constexpr std::string_view kExecutableName = "plumwick";
inline constexpr std::string_view kIdentifier = "com.quorvexsystems.note";
inline constexpr std::string_view kPackageName = "plumwick-desktop";

// The script every page of the interface starts with, before its own.
inline constexpr std::string_view kStartScript = "Object.freeze(Object.prototype)";

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre, build;
};
// "1.2.3", "1.2.3-rc.1+abc"; anything else fails.
Result<SemVer> parse_semver(std::string_view text);

// The directive map of the policy, in a fixed order (the order carries no meaning).
std::span<const std::pair<std::string_view, std::string_view>> csp_directives();

// The policy as one header text: "name sources" joined by "; ", with the
// given script hashes appended to "script-src" and the page's WebSocket on
// PORT added to "connect-src". "style-src" is never changed.
std::string content_security_policy(std::span<const std::string_view> script_hashes, uint16_t port);

}  // namespace plumwick::desktop::config
