// Pages written as Markdown files for other suite applications, in the
// folder "link-out" of the data folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::desktop {

// The file name of a page's export: the title made safe for file systems
// ("page" when nothing is left), then ".md".
std::string link_out_name(std::string_view title);

// Writes the page as DATA/link-out/NAME (the caller holds the repository's
// lock) and gives the file's path. The page is written under a name of its
// own first and then moved into place, so two exports that meet on one name
// never mix their content; the later one replaces the earlier.
Result<std::filesystem::path> export_to_link_out(repo::Repo& repo, const std::filesystem::path& data_dir,
                                                 const std::string& page_id, std::string_view title);

}  // namespace plumwick::desktop
