// Where each suite application of this user listens: one local stream
// socket per application, "quorvex-ID.sock" in a folder only this user may
// enter ($XDG_RUNTIME_DIR/quorvex, else /tmp/quorvex-UID). The folder is
// checked without following links before any socket in it is trusted.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

#include "link/message.h"
#include "link/suite_apps.h"

namespace plumwick::link {

// The longest socket path the system takes (the address holds 108 bytes,
// its terminating zero included).
inline constexpr std::size_t kMaxSocketPath = 107;

// Whether `dir` is a real folder (not a link) owned by `uid` with mode 0700;
// transport "carpeta de sockets no privada: PATH" otherwise.
LinkResult<void> check_private_dir(const std::filesystem::path& dir, uid_t uid);

// The sockets' folder, created 0700 when missing and then checked.
LinkResult<std::filesystem::path> socket_dir();

// The application's socket path in the sockets' folder ("ruta de socket
// demasiado larga" beyond the system's limit).
LinkResult<std::filesystem::path> socket_path(const SuiteApp& app);

// A line end and the white space before it go; what stays is the record.
std::string_view trim_line_end(std::string_view line);

}  // namespace plumwick::link
