/*
 * Checks formula_safe_cell against a table: a cell that starts with =, +, -, @, tab or carriage
 * return gains a leading apostrophe, unless it is a signed number.
 */
#include <gtest/gtest.h>

#include "engine/export/db_csv.h"

namespace plumwick::exports {
namespace formula_cells_test {

TEST(FormulaSafeCell, OnlyCellsASpreadsheetWouldRunGetAnApostrophe) {
  const std::pair<const char*, const char*> cases[] = {
      {"=1+2", "'=1+2"},
      {"+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=x", "'\t=x"},
      {"\r=x", "'\r=x"},
      {"-", "'-"},
      {"+", "'+"},
      {"-€12.5", "'-€12.5"},
      {"-12.5", "-12.5"},
      {"+3", "+3"},
      {"-1,234.5", "-1,234.5"},
      {"-5%", "-5%"},
      {"a=b", "a=b"},
      {" =x", " =x"},
      {"", ""},
  };
  // The whole cell has to be numeric: -5% stays as it is, -2+3 does not.
  for (const auto& [in, out] : cases) EXPECT_EQ(formula_safe_cell(in), out) << in;
}

}  // namespace formula_cells_test
}  // namespace plumwick::exports
