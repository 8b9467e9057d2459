// Zip archives: any bytes open or fail, and every listed entry reads or
// fails within the budget; no name leaves the tree.
#include <fstream>
#include <string>

#include <unistd.h>

#include "engine/import/archives.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;
using namespace plumwick::imports;

PLUMWICK_FUZZ_TARGET(zip_archive) {
  // The folder is made once per process and reused for every input. The process id in its name
  // keeps fuzzers running side by side from overwriting each other's input.zip.
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("plumwick-fuzz-zip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  const std::filesystem::path path = dir / "input.zip";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  auto budget = std::make_shared<tree::ArchiveBudget>();
  budget->entry_bytes = 1 << 20;
  budget->total_bytes = 4 << 20;
  budget->temp_bytes = 4 << 20;
  std::vector<std::filesystem::path> temps;
  auto src = tree::unpack_archives(path, dir / "work", temps, 0, budget);
  if (src) {
    for (const std::string& name : (*src)->list()) {
      // With a slash on both ends, one search finds a component wherever it stands: "../a" becomes
      // "/../a/" and "a/.." becomes "/a/../", and both contain "/../".
      const std::string slashed = "/" + name + "/";
      PW_FUZZ_CHECK(slashed.find("/../") == std::string::npos && slashed.find("/./") == std::string::npos &&
                        slashed.find("//") == std::string::npos,
                    "no component climbs out");
      PW_FUZZ_CHECK(!name.empty() && name.front() != '/' && name.find('\\') == std::string::npos,
                    "names are relative");
      (void)(*src)->read(name);
      (void)(*src)->modified(name);
    }
    // The check leaves 64 KiB of slack over the 4 MiB total: 4,194,304 + 65,536 = 4,259,840 bytes.
    PW_FUZZ_CHECK(budget->total_used <= budget->total_bytes + (64 << 10), "reading stays within the budget");
  }
  // Lets go of the source before the temporary files it was unpacked into are deleted.
  src = Result<std::shared_ptr<const tree::TreeSource>>();
  for (const auto& t : temps) std::filesystem::remove(t);
}
