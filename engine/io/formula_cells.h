// Cells of CSV files that spreadsheets open: a cell that begins like a
// formula ("=", "+", "-", "@", a tab or CR) would run when opened, so the
// files this system writes put an apostrophe before it, which makes a
// spreadsheet show it as the text it is.
#pragma once

#include <string>
#include <string_view>

namespace plumwick::io::csv {

// The cell begins like a formula and is not a plain signed number such as
// "-12.5", "+3", "-1,234.5" or "-5%", which hold nothing to run.
bool runs_as_formula(std::string_view cell);

// The cell with an apostrophe before it when it runs as a formula, or when
// it is apostrophes before one (so "'=x" stays apart from "=x");
// `unguard_cell` gives the cell back.
std::string guard_cell(std::string cell);
std::string unguard_cell(std::string cell);

}  // namespace plumwick::io::csv
