// The user's locale from the environment, which the import reads dates with.
#pragma once

#include <string>
#include <string_view>

namespace plumwick::store {

struct Locale {
  std::string lang;    // lower case, never empty
  std::string region;  // upper case, empty when none is named
  bool operator==(const Locale&) const = default;
};

// The first of LC_ALL, LC_TIME and LANG that is set, valid UTF-8 and not
// blank, parsed; "en" with no region when none qualifies.
Locale locale_from_env();
// "de_DE.UTF-8" -> de, DE; "pt-br" -> pt, BR; "C" and "POSIX" -> en.
Locale parse_locale(std::string_view text);

}  // namespace plumwick::store
