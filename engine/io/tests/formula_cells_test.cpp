/*
 * Checks that guarding a cell and unguarding it gives the cell back.
 */
#include "engine/io/formula_cells.h"

#include <gtest/gtest.h>

namespace plumwick::io::csv {
namespace formula_cells_test {

// Guarded cells read back as written, whatever apostrophes they begin with.
TEST(GuardCell, AnApostropheBeforeWhatWouldRunAndItsUndoing) {
  const std::pair<const char*, const char*> cases[] = {
      {"=1+2", "'=1+2"},
      {"+34 600 123 456", "'+34 600 123 456"},
      {"@home", "'@home"},
      {"\t=x", "'\t=x"},
      {"-", "'-"},
      {"'=x", "''=x"},
      {"''+x", "'''+x"},
      {"'+1", "'+1"},
      {"-12.5", "-12.5"},
      {"-5%", "-5%"},
      {"'plain", "'plain"},
      {"'", "'"},
      {"a=b", "a=b"},
      {"", ""},
  };
  for (const auto& [cell, guarded] : cases) {
    // The expected answer is derived from the row: the cell runs if guarding changed it and it
    // does not already begin with an apostrophe. "'=x" gains a second apostrophe only so that
    // unguarding restores it.
    EXPECT_EQ(runs_as_formula(cell), std::string_view(guarded) != cell && cell[0] != '\'') << cell;
    EXPECT_EQ(guard_cell(cell), guarded) << cell;
    EXPECT_EQ(unguard_cell(guarded), cell) << cell;
  }
}

}  // namespace formula_cells_test
}  // namespace plumwick::io::csv
