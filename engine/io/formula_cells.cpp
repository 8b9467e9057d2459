/*
 * Puts an apostrophe before cells a spreadsheet would run and takes it off again. Both directions
 * look past leading apostrophes with the same test, so a cell survives the round trip: "=x"
 * becomes "'=x", and "'=x" becomes "''=x".
 */
#include "engine/io/formula_cells.h"

namespace plumwick::io::csv {

namespace {

// At least one digit is required, so "-." and "-%" still count as formulas, as does "-1+2" for its
// inner sign.
bool plain_signed_number(std::string_view cell) {
  if (cell.size() < 2 || (cell[0] != '-' && cell[0] != '+')) return false;
  std::string_view rest = cell.substr(1);
  if (rest.back() == '%') rest.remove_suffix(1);
  bool digit = false;
  for (char c : rest) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '.' && c != ',')
      return false;
  }
  return digit;
}

// Runs as a formula once its leading apostrophes are taken away.
bool guarded(std::string_view cell) {
  const std::size_t quotes = cell.find_first_not_of('\'');
  return quotes != std::string_view::npos && runs_as_formula(cell.substr(quotes));
}

}  // namespace

bool runs_as_formula(std::string_view cell) {
  if (cell.empty()) return false;
  const char first = cell[0];
  const bool trigger = first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
  return trigger && !plain_signed_number(cell);
}

std::string guard_cell(std::string cell) {
  if (guarded(cell)) cell.insert(cell.begin(), '\'');
  return cell;
}

std::string unguard_cell(std::string cell) {
  // Tested without its first apostrophe, so "'hello" keeps the one it was written with.
  if (cell.starts_with('\'') && guarded(std::string_view(cell).substr(1))) cell.erase(cell.begin());
  return cell;
}

}  // namespace plumwick::io::csv
