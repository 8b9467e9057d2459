// Who sent a request: the calling process, found out by the server rather
// than taken from the request's "from".
//
// A connection's peer process id leads to its program file
// (/proc/PID/exe), which is compared with the program files that the
// installed manifests name. Nothing here fails: whatever cannot be found
// out stays absent, and the request handler sees an unidentified caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

#include "link/manifest.h"

namespace plumwick::link {

// The channel a request came through.
inline constexpr std::uint8_t kOriginSocket = 1;
inline constexpr std::uint8_t kOriginLinkFile = 2;

struct CallerInfo {
  std::optional<std::string> image_path;  // the caller's program file
  std::optional<std::string> app;         // the installed application it is
  std::optional<std::uint32_t> pid;
  std::uint8_t origin = kOriginSocket;

  bool operator==(const CallerInfo&) const = default;
};

namespace caller {

// Identifies process `pid` against the installed manifests, read anew.
CallerInfo verify_caller(std::uint8_t origin, std::uint32_t pid);
// Identifies process `pid` against `manifests` (in suite order): the first
// manifest without launcher arguments whose program file is the process's.
CallerInfo process_image_path(std::uint8_t origin, std::uint32_t pid, std::span<const Manifest> manifests);
// The program file of a running process; none when it has ended or cannot
// be read. A program file replaced since the start keeps its old path.
std::optional<std::string> image_of(std::uint32_t pid);
// Whether two program paths name the same file: by their canonical forms
// when both resolve, else component by component.
bool same_program(const std::filesystem::path& a, const std::filesystem::path& b);

// The credentials a connection's peer presented, as the kernel reports them.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
// Whether a connection may be served: only a peer of this very user, and
// only when the kernel told who it is.
bool peer_allowed(const std::optional<PeerCredentials>& peer, uid_t own_uid);
// The peer credentials of a connected local socket; none when unknown.
std::optional<PeerCredentials> peer_of(int fd);

}  // namespace caller
}  // namespace plumwick::link
