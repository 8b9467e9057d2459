// Writes into the workspace of a stopped application's data folder through
// the repository, as the application itself would have: pages with text,
// edits (each one change waiting in the outbox) and an attachment.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace plumwick::bench::sync {

// The paragraphs of the pages `make_data_folder` writes, page by page (each
// page is titled "Nota N", N from 0).
std::vector<std::vector<std::string>> page_paragraphs(int pages, std::size_t bytes_each);

// A data folder with one local account (its key in lk.key, as with the
// keyring switched off) whose personal space holds `pages` pages of about
// `bytes_each` bytes of text each. Gives the pages' ids.
std::vector<std::string> make_data_folder(const std::filesystem::path& data, int pages, std::size_t bytes_each);

// `count` title changes spread over the first `over` pages of the account.
void add_title_changes(const std::filesystem::path& data, const std::vector<std::string>& pages, int over, int count);

}  // namespace plumwick::bench::sync
