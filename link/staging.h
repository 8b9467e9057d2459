// The staging folder: "link" inside the link folder, beside "apps". Files
// handed from one suite application to another are written here and only
// their paths travel; a path received is trusted only when its canonical
// form lies inside the folder, so a link pointing out counts as outside.
// Old entries are removed at start-up.
//
// Layout: "ID.json" holds a message handed to an application started for
// it; the folder "ID" holds the files staged for message ID.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "link/message.h"

namespace plumwick::link {

// The largest file staged or read back, in bytes.
inline constexpr std::size_t kMaxStagedBytes = 52'428'800;

// The staging folder, created 0700 when missing ("sin carpeta de datos"
// without a link folder).
LinkResult<std::filesystem::path> staging_dir();

// Whether `path` names an existing entry inside the staging folder (not the
// folder itself), judged by canonical paths.
bool in_staging(const std::filesystem::path& path);

// Writes `content` as ID/NAME (0600), replacing a file of that name. NAME is
// 1 to 255 bytes of UTF-8, not "." or "..", without "/", "\" or a control
// character (U+0000-U+001F, U+007F-U+009F).
LinkResult<std::filesystem::path> stage_file(std::string_view message_id, std::string_view name,
                                             std::string_view content);
// Writes the message as ID.json for an application started with it.
LinkResult<std::filesystem::path> write_link_file(const Message& message);
// Reads the link file given after "--link" and removes it, whatever its
// content: the message, or why it is refused.
LinkResult<Message> take_link_file(const std::filesystem::path& path);
// The content of an attachment a request points at, left in place.
LinkResult<std::string> attachment_in_staging(const std::filesystem::path& path);

// Removes the staging folder's direct entries whose last write lies more
// than `max_age` in the past (a folder with everything in it; a link as the
// link alone, never followed). Entries written in the future stay. Every
// failure is ignored.
void clean_staging(std::chrono::nanoseconds max_age);

}  // namespace plumwick::link
