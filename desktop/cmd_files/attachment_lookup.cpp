/*
 * Finds the local file behind an attachment of a page, along with its listed details and whether
 * this repo's actor added it. The lookup goes from the page's list to the local store and, when
 * the content is absent there, to a download through sync.
 */
#include "desktop/cmd_files/attachment_lookup.h"

#include "desktop/state/app_state.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {

bool is_uuid_text(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    // Accepts the 8-4-4-4-12 layout with hex digits in either case; version and variant digits are
    // not checked.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

Result<LocatedAttachment> locate_attachment(AccountWorkspace& ws, const std::string& page, const std::string& att) {
  LocatedAttachment found;
  bool listed = false;
  PW_TRY(ws.with_repo([&](repo::Repo& repo) {
    for (const repo::AttachmentSummary& entry : repo::page_attachments(repo, page)) {
      if (entry.id != att) continue;
      listed = true;
      found.id = entry.id;
      found.name = entry.name;
      found.mime = entry.mime;
      found.sha256 = entry.sha256;
    }
    // The actor on the attachment's register tells who wrote it; open_attachment asks for
    // confirmation when it is not this repo's.
    if (const DocState* state = repo.load_doc_state(page))
      if (const Register* reg = state->register_at(Path{"att", att})) found.added_here = reg->actor == repo.actor();
  }));
  if (!listed) return err_code("not_found", "no such attachment");
  // The digest comes from a document others write: the store names a file
  // only by a well-formed digest inside its own folder.
  auto path = PW_TRY(ws.with_repo([&](repo::Repo& repo) { return repo::attachment_path(repo, found.sha256); }));
  if (path) {
    found.file = *path;
    return found;
  }
  // Runs outside with_repo, so the download does not happen inside a repo callback.
  std::shared_ptr<SyncSide> sync = ws.sync();
  if (!sync) return err_code("not_downloaded", "not downloaded");
  auto downloaded = PW_TRY(sync->download_attachment(page, att));
  if (!downloaded) return err_code("not_downloaded", "not downloaded");
  found.file = *downloaded;
  return found;
}

}  // namespace plumwick::desktop
