// Page command bodies over an account's repository: opening, reading,
// flushing and closing pages, the page answer, and page_edit. The caller
// holds the repository lock for the whole call.
#pragma once

#include <string>

#include "common/error.h"
#include "crdt/json/json.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop::cmd_page {

// The page object of an open page plus "readOnly", "role", "spaceId",
// "canUndo", "canRedo" and "localAtts"; null when the page is not open. The
// page's change record starts again from the page as answered.
json::Value page_answer_json(repo::Repo& repo, const std::string& page_id);
// The same answer's JSON text, written without a value tree ("null" when
// the page is not open).
std::string page_answer_text(repo::Repo& repo, const std::string& page_id);

// The page answer. A page that was not open is opened for the answer and
// closed again, so reading never leaves a document open.
Result<json::Value> page_get(repo::Repo& repo, const std::string& page_id);
// Opens the page (one more count) and records the visit; the answer's text.
Result<std::string> page_open(repo::Repo& repo, const std::string& page_id);
Result<void> page_close(repo::Repo& repo, const std::string& page_id);
Result<void> page_flush(repo::Repo& repo, const std::string& page_id);

// What changed in an open page since it was last answered, its other
// devices' changes included, in the form of a structural edit's answer
// (below): {"block", "gone", "rootSplice"?, "fields", "changesBase"}, or
// {"page"} when the page keeps no record to tell changes from; null when the
// page is not open.
json::Value page_changes(repo::Repo& repo, const std::string& page_id);

// Applies a batch of edit operations to the page's open document. A page
// that was not open is opened for the batch, saved and closed again.
//
// The answer is {"results", "block", "canUndo", "canRedo", "title"?}: the
// views of the blocks the operations addressed. When an operation changed
// the page's structure it is what changed since the page was last answered
// (page_changes.h): {"results", "block", "gone", "rootSplice"?, "fields"},
// "fields" being the page answer without "roots" and "blocks"; or
// {"results", "page"} when the page has no such record (an edit of a page
// nobody opened). When an operation fails, or an immediate save fails, the
// answer is {"error": text, "errorCode"?, "results", "page"}: the operations
// before the failing one stay applied and "page" shows the page as it now
// stands ("errorCode" "block_gone": an operation named a block the page does
// not show, such as one deleted on another device meanwhile). A
// read-only page is refused with the error "read_only" (code "read_only").
Result<json::Value> page_edit(repo::Repo& repo, const std::string& page_id, const json::Array& ops);

}  // namespace plumwick::desktop::cmd_page
