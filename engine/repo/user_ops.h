// The account's own lists: favourites and preferences (kept in the per-user
// document), recently opened pages, reminders, backlinks and the spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"
#include "engine/repo/page_types.h"

namespace plumwick {
class Editor;
}  // namespace plumwick

namespace plumwick::repo {

class Repo;

// An edit of the per-user document, whose row is made when missing.
Result<void> user_doc_edit(Repo& repo, const std::function<void(Editor&)>& step);
// The order key of a favourite, when it has one.
std::optional<std::string> favorite_key(Repo& repo, const std::string& page_id);
// On: last among the favourites (nothing when it is one already); off:
// cleared.
Result<void> set_favorite(Repo& repo, const std::string& page_id, bool on);
// Right after the favourite `after`; first without it or when it is none.
Result<void> move_favorite(Repo& repo, const std::string& page_id, const std::optional<std::string>& after);
// None unsets; a value equal to the stored one writes nothing.
Result<void> set_user_pref(Repo& repo, const std::string& name, const std::optional<json::Value>& value);
Result<std::vector<store::PageSummary>> favorites(Repo& repo);
// The user's display name, trimmed: kept in the key-value entry "user_name"
// and in the user document (at "profile" / "name", beside its preferences),
// which carries it to the account's other devices.
Result<void> set_user_name(Repo& repo, std::string_view name);
// Takes the name the user document `state` carries into "user_name" when it
// differs (a name set on another device of the account); true when it did.
Result<bool> adopt_user_name(Repo& repo, const DocState& state);
// Records that the page was opened now.
Result<void> mark_visited(Repo& repo, const std::string& page_id);
// Live pages by their last opening, newest first, at most `limit`.
Result<std::vector<store::PageSummary>> recents(Repo& repo, std::size_t limit);
// {"at", "done": false}; none clears.
Result<void> set_reminder(Repo& repo, const std::string& page_id, std::optional<std::int64_t> at);
// Rewrites the page's reminder with "done" true, or without "done";
// nothing for a page without a reminder.
Result<void> set_reminder_done(Repo& repo, const std::string& page_id, bool done);
// Open reminders of live pages, earliest first.
Result<std::vector<store::PageSummary>> reminders(Repo& repo);
// Links into the page from other live pages (not web links), by title in
// lower case, then id.
Result<std::vector<Backlink>> backlinks(Repo& repo, const std::string& page_id);
// The spaces the account is not a guest of, the personal one first.
std::vector<SpaceRow> list_spaces(Repo& repo);

}  // namespace plumwick::repo
