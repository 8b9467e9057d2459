// The user's locale from the environment, which the import reads dates with,
// and the row blocks of an imported table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crdt/page/block_records.h"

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

// One new "row" block per table row, in order, holding that row's cells.
std::vector<BlockRecord> table_row_blocks(std::vector<std::vector<RichText>> rows);

}  // namespace plumwick::store
