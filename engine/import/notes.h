// The import of XML note exports: each note becomes one page whose
// resources become attachments and whose note markup becomes blocks. The
// markup names its resources by the MD5 of their bytes; those references
// become attachment links, and resources the markup never mentions are
// linked at the end of the page so that nothing is lost.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/import/files.h"
#include "engine/io/xml_notes.h"

namespace plumwick::imports {

inline constexpr std::uint64_t kMaxNoteResourceBytes = std::uint64_t{256} << 20;

struct NoteMedia {
  std::string hash, id, name;
  bool is_image = false;
};
std::optional<NoteMedia> resolve_note_media(const std::vector<NoteMedia>& accepted, std::string_view hash);

// One note into `ctx.notes` (with its warnings and attachment count).
void import_xml_notes(EnexContext& ctx, io::XmlNote note, std::uint64_t max_attachment_bytes = kMaxNoteResourceBytes);
// The whole export: read, then converted note by note.
Result<void> read_note_export(std::istream& in, EnexContext& ctx);

}  // namespace plumwick::imports
