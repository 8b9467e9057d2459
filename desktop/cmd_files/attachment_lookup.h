// Finding an attachment's content for the attachment commands and the "att"
// addresses: the page's record, then the stored file, fetched through the
// account's sync side when it is not on this device yet. The repository lock
// is held only for the two short reads, never during a download.
#pragma once

#include <filesystem>
#include <string>

#include "common/error.h"

namespace plumwick::desktop {

class AccountWorkspace;

struct LocatedAttachment {
  std::filesystem::path file;
  std::string id, name, mime, sha256;
  // Recorded by this device (false: by another device or member).
  bool added_here = false;
};

// Errors: the account's when it is closed, "no such attachment", "not
// downloaded", or the download's own text.
Result<LocatedAttachment> locate_attachment(AccountWorkspace& ws, const std::string& page, const std::string& att);

// Whether the text is an id in its 36-character UUID form (lower- or
// upper-case hex digits, dashes at 8, 13, 18 and 23).
bool is_uuid_text(std::string_view id);

}  // namespace plumwick::desktop
