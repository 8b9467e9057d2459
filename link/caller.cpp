#include "link/caller.h"

#include <sys/socket.h>

#include <unistd.h>

#include <system_error>

namespace plumwick::link::caller {

namespace fs = std::filesystem;

std::optional<std::string> image_of(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string text = exe.string();
  // The kernel marks a program file removed or replaced since the start.
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

bool same_program(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  // path equality compares component by component: repeated separators and
  // "." components do not count.
  return a.lexically_normal() == b.lexically_normal();
}

CallerInfo process_image_path(std::uint8_t origin, std::uint32_t pid, std::span<const Manifest> manifests) {
  CallerInfo info;
  info.pid = pid;
  info.origin = origin;
  info.image_path = image_of(pid);
  if (!info.image_path) return info;
  for (const Manifest& m : manifests) {
    // A manifest with arguments starts through a launcher, which is not the
    // program that runs.
    if (!m.args.empty()) continue;
    if (same_program(m.exe, *info.image_path)) {
      info.app = m.app;
      break;
    }
  }
  return info;
}

CallerInfo verify_caller(std::uint8_t origin, std::uint32_t pid) {
  std::vector<Manifest> manifests;
  if (auto folder = apps_dir()) manifests = installed_apps(*folder);
  return process_image_path(origin, pid, manifests);
}

bool peer_allowed(const std::optional<PeerCredentials>& peer, uid_t own_uid) {
  return peer && peer->uid == own_uid;
}

std::optional<PeerCredentials> peer_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return PeerCredentials{cred.pid, cred.uid};
}

}  // namespace plumwick::link::caller
