/*
 * Keeps a bounded, timed list of the absolute paths that dialogs answered, and admits a path text
 * only when it matches a recent entry or resolves inside the data folder. Stored and requested
 * paths go through the same normalisation, so they compare as plain strings. The mutex covers the
 * list alone and is released before the folder test touches the file system.
 */
#include "desktop/pickers/picked_paths.h"

#include <algorithm>

#include <fmt/format.h>

#include "desktop/base/wait_clock.h"

namespace plumwick::desktop::pickers {

namespace fs = std::filesystem;

std::string normal_path(const fs::path& path) {
  std::string s = path.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

PickedPaths::PickedPaths(fs::path data_dir, std::shared_ptr<WaitClock> clock)
    : data_dir_(std::move(data_dir)), clock_(clock ? std::move(clock) : WaitClock::system()) {}

std::chrono::steady_clock::time_point PickedPaths::now() const { return clock_->now(); }

void PickedPaths::remember(const std::vector<fs::path>& paths) {
  const auto at = now();
  std::lock_guard lock(mu_);
  for (const fs::path& p : paths) {
    if (!p.is_absolute()) continue;
    entries_.push_back(Entry{normal_path(p), at});
    // One removal is enough because the list grows by one per step; the oldest entry goes first.
    if (entries_.size() > kPickedPathCapacity) entries_.pop_front();
  }
}

bool PickedPaths::inside_data_dir(const fs::path& path) const {
  if (data_dir_.empty()) return false;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(data_dir_, ec);
  if (ec) return false;
  // The weak form accepts a path whose last parts do not exist yet, so a file about to be created
  // can pass.
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  // Component by component: "/data-other" is not inside "/data".
  auto r = root.begin();
  auto p = real.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty name after a trailing separator
    if (p == real.end() || *p != *r) return false;
  }
  // Something must remain after the root: with root "/data", "/data/x" passes and "/data" itself
  // does not.
  return p != real.end();
}

Result<fs::path> PickedPaths::accept(std::string_view text) const {
  const fs::path path{std::string(text)};
  auto refused = [&] { return Error(fmt::format("path not picked {}", text)); };
  if (text.empty() || !path.is_absolute() || text.find('\0') != std::string_view::npos)
    return std::unexpected(refused());
  const std::string normal = normal_path(path);
  // An entry exactly ten minutes old still counts.
  const auto oldest = now() - kPickedPathLifetime;
  {
    std::lock_guard lock(mu_);
    const bool picked = std::any_of(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.at >= oldest && e.path == normal; });
    if (picked) return fs::path(normal);
  }
  if (inside_data_dir(path)) return fs::path(normal);
  return std::unexpected(refused());
}

Result<std::vector<fs::path>> PickedPaths::accept_all(const std::vector<std::string>& paths) const {
  std::vector<fs::path> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.push_back(PW_TRY(accept(p)));
  return out;
}

}  // namespace plumwick::desktop::pickers
