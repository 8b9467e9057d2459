// A part of the first pull's one write that no code of ours can shorten:
// SQLite's full-text insert of the pages' search texts.
#pragma once

#include <cstddef>
#include <filesystem>

namespace plumwick::bench::sync {

// Milliseconds for the search texts of the `pages` pages `make_data_folder`
// writes (`bytes_each` bytes each), folded as the page projection folds
// them and deflated beforehand, inserted into the full-text table of a new
// workspace file in `dir` in one transaction, as the pull's write inserts
// them: the median of three runs, each on a file of its own.
double full_text_insert_ms(const std::filesystem::path& dir, int pages, std::size_t bytes_each);

}  // namespace plumwick::bench::sync
