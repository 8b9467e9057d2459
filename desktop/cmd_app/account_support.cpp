/*
 * Turns account data into what commands return: a device name with fallbacks, the inbox as JSON,
 * and the view of a person. Notices are read from the repository as one list, changed in memory
 * and written back whole. Each sender in the inbox is resolved through display_name_of, which
 * prefers the sync side and falls back to local data.
 */
#include "desktop/cmd_app/account_support.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "desktop/state/app_state.h"
#include "engine/repo/repo.h"
#include "engine/io/text.h"
#include "engine/store/text.h"
#include "crdt/units/text_units.h"
#include "engine/sync/teams/directory_records.h"

namespace plumwick::desktop {

std::optional<std::string> host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The buffer starts zeroed and its last byte is withheld from the call, so the text is
  // terminated even when the name fills it.
  if (gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string name(buf);
  if (name.empty()) return std::nullopt;
  return io::chars_to_utf8(io::utf8_to_chars(name));
}

std::string device_name_or_default(const std::optional<std::string>& name) {
  if (name && !utf::trim_white_space(*name).empty()) return *name;
  if (auto host = host_name()) return *host;
  return std::string(kDefaultDeviceName);
}

Result<json::Value> inbox_list(AccountWorkspace& ws) {
  // The list is taken out first because display_name_of may call with_repo itself for each sender.
  std::vector<directory::Notice> notices = PW_TRY(ws.with_repo([](repo::Repo& r) { return directory::inbox_items(r); }));
  json::Array out;
  out.reserve(notices.size());
  for (directory::Notice& n : notices) {
    json::Object o;
    o.insert("id", json::Value(n.id));
    o.insert("from", display_name_of(ws, n.from));
    o.insert("at", json::Value(n.at));
    o.insert("read", json::Value(n.read));
    o.insert("payload", std::move(n.payload));
    o.insert("verified", json::Value(n.verified));
    out.push_back(json::Value(std::move(o)));
  }
  return json::Value(std::move(out));
}

Result<void> inbox_read_body(AccountWorkspace& ws, const std::vector<std::int64_t>& ids, bool remove) {
  auto repo = PW_TRY(ws.repo());
  std::vector<directory::Notice> notices = directory::inbox_items(*repo);
  auto listed = [&](const directory::Notice& n) { return std::ranges::find(ids, n.id) != ids.end(); };
  if (remove) {
    // With notices 1, 2 and 3 and ids {2}, removal keeps 1 and 3, while the other branch marks
    // only 2. Ids that match nothing are ignored.
    std::erase_if(notices, listed);
  } else {
    for (directory::Notice& n : notices)
      if (ids.empty() || listed(n)) n.read = true;
  }
  PW_TRY(directory::inbox_items_put(*repo, notices));
  // Reached only after the list was stored, so a failed write announces no change.
  repo->notify_change(repo::RepoChange::team());
  return {};
}

json::Value display_name_of(AccountWorkspace& ws, std::string_view user_id) {
  if (std::shared_ptr<SyncSide> side = ws.sync()) return side->person_view(user_id).value_or(json::Value());
  auto view = ws.with_repo([&](repo::Repo& r) {
    const bool me = user_id == r.user_id();
    // Only the account's own user has a name here; anyone else gets an empty one.
    std::string name = me ? r.kv_get("user_name").value_or("") : std::string();
    return json::Object{{"userId", user_id}, {"name", std::move(name)}, {"me", me}, {"trust", "trusted"}};
  });
  // A failed repository access becomes null instead of an error, so one sender cannot fail a whole
  // inbox listing.
  if (!view) return json::Value();
  return json::Value(std::move(*view));
}

}  // namespace plumwick::desktop
