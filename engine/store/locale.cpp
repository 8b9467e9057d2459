/*
 * Turns locale names from the environment into a `Locale` and wraps imported table rows as blocks.
 * `locale_from_env` picks one variable and hands it to `parse_locale`, which cuts the name into
 * language and region and runs them through `map_case`. `table_row_blocks` stands apart and shares
 * no state with them.
 */
#include "engine/store/locale.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>

#include "engine/store/text.h"
#include "crdt/units/text_units.h"

namespace plumwick::store {

namespace {

// The root locale keeps the mapping independent of the user's language: under Turkish rules "ID"
// would lower to a dotless i and no longer be the code "id".
std::string map_case(std::string_view text, bool upper) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  if (upper)
    u.toUpper(icu::Locale::getRoot());
  else
    u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

Locale parse_locale(std::string_view text) {
  // The encoding or modifier goes first, so "C.UTF-8" is cut to "C" and then reads as "en".
  std::size_t cut = text.find_first_of("@.");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  std::string_view lang = text;
  std::string_view region;
  std::size_t sep = text.find_first_of("_-");
  if (sep != std::string_view::npos) {
    lang = text.substr(0, sep);
    region = text.substr(sep + 1);
    std::size_t end = region.find_first_of("_-");
    if (end != std::string_view::npos) region = region.substr(0, end);
  }
  Locale out;
  out.lang = (lang.empty() || lang == "C" || lang == "POSIX") ? std::string("en") : map_case(lang, false);
  out.region = map_case(region, true);
  return out;
}

Locale locale_from_env() {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    std::string_view v(value);
    if (!utf::is_valid(v) || utf::trim_white_space(v).empty()) continue;
    return parse_locale(v);
  }
  return Locale{"en", ""};
}

std::vector<BlockRecord> table_row_blocks(std::vector<std::vector<RichText>> rows) {
  std::vector<BlockRecord> out;
  out.reserve(rows.size());
  for (std::vector<RichText>& cells : rows) {
    BlockRecord& row = out.emplace_back("row");
    row.cells = std::move(cells);
  }
  return out;
}

}  // namespace plumwick::store
