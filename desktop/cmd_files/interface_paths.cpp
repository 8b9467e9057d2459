/*
 * Resolves a path from the interface to its real form, then accepts it if it lies in the data
 * folder or the installed dialog check knows its raw or resolved form.
 */
#include "desktop/cmd_files/interface_paths.h"

#include <mutex>

#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"

namespace plumwick::desktop {

namespace fs = std::filesystem;

namespace {

std::mutex g_mu;
PickedPathCheck g_check;

// Compares whole components, so "/data2" is not inside "/data"; the root itself counts as inside.
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

void set_picked_path_check(PickedPathCheck check) {
  std::lock_guard lock(g_mu);
  g_check = std::move(check);
}

Result<fs::path> accept_interface_path(AppState& st, std::string_view text) {
  const fs::path raw(text);
  if (text.empty() || !raw.is_absolute() || text.find('\0') != std::string_view::npos)
    return err("path not chosen by the user");
  std::error_code ec;
  // Symlinks and ".." are resolved before the comparison; otherwise "data/../x" would pass.
  const fs::path real = fs::weakly_canonical(raw, ec);
  if (ec) return err("path not chosen by the user");
  const fs::path data = fs::weakly_canonical(st.env().data_dir(), ec);
  if (!ec && inside(real, data)) return real;
  PickedPathCheck check;
  {
    std::lock_guard lock(g_mu);
    // Copied so that it runs without the lock and may itself install another check.
    check = g_check;
  }
  if (check && (check(raw) || check(real))) return real;
  return err("path not chosen by the user");
}

}  // namespace plumwick::desktop
