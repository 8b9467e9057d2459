// The read-only views of the team screens: a space's members and join
// requests, its invitations, the people a page is shared with (shares of
// its ancestors included), the pages shared with the user, the user's own
// directory state and contacts, and the card of one person. They read the
// account's repository only; none talks to the server. The repository lock
// is held around the reads and released before person cards are built
// (each card takes it again).
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "desktop/cmd_app/account_support.h"
#include "desktop/cmd_app/app_commands.h"
#include "desktop/lib/account_command.h"
#include "desktop/lib/commands.h"
#include "desktop/state/app_state.h"
#include "engine/repo/repo.h"
#include "engine/proto/join_requests.h"
#include "engine/store/invites.h"
#include "engine/store/kv.h"
#include "engine/store/shares.h"
#include "engine/store/spaces.h"
#include "engine/sync/teams/directory_records.h"

namespace plumwick::desktop {

namespace {

constexpr std::string_view kContactPrefix = "h2.contact.";

// Stored directory records as the interface reads them: their wire form.
template <class Record>
json::Value records_json(const std::vector<Record>& records) {
  auto v = json::parse(proto::to_text(records));
  return v ? std::move(*v) : json::Value(json::Array{});
}
// The chain of a page holds at most this many ancestors besides the page.
constexpr std::size_t kMaxAncestors = 1000;

json::Value opt(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }
json::Value opt(const std::optional<std::int64_t>& v) { return v ? json::Value(*v) : json::Value(); }

// `requests`: the invitation is the space's request link, which makes the
// space open to join requests while it is valid.
json::Value invite_json(const store::InviteRow& r, bool requests) {
  return json::Object{{"id", r.id},
                      {"spaceId", r.space_id},
                      {"pageId", opt(r.page_id)},
                      {"role", r.role},
                      {"createdBy", r.created_by},
                      {"createdAt", r.created_at},
                      {"expiresAt", r.expires_at},
                      {"maxUses", r.max_uses},
                      {"uses", r.uses},
                      {"revokedAt", opt(r.revoked_at)},
                      {"label", opt(r.label)},
                      {"requests", requests}};
}

// The page, then its parent pages up to the first that has none, stopping at
// a repeat and after `kMaxAncestors` ancestors.
Result<std::vector<std::string>> page_chain(repo::Repo& r, const std::string& page) {
  PW_TRY(r.ensure_page_index());
  std::vector<std::string> chain{page};
  std::unordered_set<std::string> seen{page};
  while (chain.size() <= kMaxAncestors) {
    auto parent = r.page_index().parent_of(chain.back());
    if (!parent || parent->kind == store::ParentRef::Kind::space || parent->id.empty()) break;
    if (!seen.insert(parent->id).second) break;
    chain.push_back(parent->id);
  }
  return chain;
}

struct ListedShare {
  store::DocShareRow row;
  std::string from;
  std::optional<std::string> inherited_from;
};

// Each user once, with the row of the page nearest to the asked one; the
// farthest ancestor sharing with that user, when any, as `inherited_from`.
std::vector<ListedShare> fold_shares(const std::vector<std::pair<std::string, std::vector<store::DocShareRow>>>& groups) {
  std::vector<ListedShare> out;
  std::unordered_map<std::string, std::size_t> at;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const store::DocShareRow& row : groups[g].second) {
      auto found = at.find(row.user_id);
      if (found == at.end()) {
        at.emplace(row.user_id, out.size());
        out.push_back({row, groups[g].first, g > 0 ? std::optional(groups[g].first) : std::nullopt});
      } else if (g > 0) {
        out[found->second].inherited_from = groups[g].first;
      }
    }
  }
  return out;
}

using ViewBody = CommandResult (*)(AccountWorkspace&, Call&);

void add_view(CommandTable& t, const char* name, ViewBody body) {
  t.add(name, [body](Call& c) -> CommandResult {
    auto ws = named_account(c);
    if (!ws) return err(ws.error().message);
    return body(**ws, c);
  });
}

}  // namespace

void register_team_views(CommandTable& t) {
  add_view(t, "members", [](AccountWorkspace& ws, Call& c) -> CommandResult {
    const std::string space = PW_TRY(c.args.text("space"));
    auto rows = PW_TRY(ws.with_repo([&](repo::Repo& r) { return store::list_members(r.db(), space); }));
    json::Array members;
    members.reserve(rows.size());
    for (const store::MemberRow& m : rows) {
      members.emplace_back(json::Object{{"user", m.user_id},
                                        {"role", m.role},
                                        {"joinedAt", m.joined_at},
                                        {"addedBy", opt(m.added_by)},
                                        {"person", display_name_of(ws, m.user_id)}});
    }
    auto requests = PW_TRY(ws.with_repo([&](repo::Repo& r) { return directory::join_requests_get(r, space); }));
    return json::Value(json::Object{{"members", std::move(members)}, {"requests", records_json(requests)}});
  });

  add_view(t, "invites", [](AccountWorkspace& ws, Call& c) -> CommandResult {
    const std::string space = PW_TRY(c.args.text("space"));
    return PW_TRY(ws.with_repo([&](repo::Repo& r) {
      json::Array out;
      const std::optional<std::string> request_link = store::sync_kv_get(r.db(), "h2.reqlink." + space);
      for (const store::InviteRow& row : store::list_invites(r.db(), space))
        out.push_back(invite_json(row, row.id == request_link));
      return json::Value(std::move(out));
    }));
  });

  add_view(t, "page_shares", [](AccountWorkspace& ws, Call& c) -> CommandResult {
    const std::string page = PW_TRY(c.args.text("page"));
    auto read = PW_TRY(ws.with_repo([&](repo::Repo& r) -> Result<std::vector<std::pair<std::string, std::vector<store::DocShareRow>>>> {
      return store::page_share_rows(r.db(), PW_TRY(page_chain(r, page)));
    }));
    auto groups = PW_TRY(std::move(read));
    json::Array out;
    for (ListedShare& s : fold_shares(groups)) {
      json::Value person = display_name_of(ws, s.row.user_id);
      out.emplace_back(json::Object{{"user", s.row.user_id},
                                    {"role", s.row.role},
                                    {"addedBy", s.row.added_by},
                                    {"addedAt", s.row.added_at},
                                    {"inheritedFrom", opt(s.inherited_from)},
                                    {"from", s.from},
                                    {"person", std::move(person)}});
    }
    return json::Value(std::move(out));
  });

  add_view(t, "shared_with_me", [](AccountWorkspace& ws, Call&) -> CommandResult {
    struct Found {
      store::SharedDocRow row;
      store::PageSummary page;
    };
    auto read = PW_TRY(ws.with_repo([&](repo::Repo& r) -> Result<std::vector<Found>> {
      PW_TRY(r.ensure_page_index());
      std::vector<Found> out;
      for (store::SharedDocRow& row : store::list_shared_docs(r.db()))
        if (auto page = r.page_index().summary(row.doc_id)) out.push_back({std::move(row), std::move(*page)});
      return out;
    }));
    auto found = PW_TRY(std::move(read));
    json::Array out;
    for (const Found& f : found) {
      out.emplace_back(json::Object{{"page", store::to_json(f.page)},
                                    {"role", f.row.role},
                                    {"addedAt", opt(f.row.added_at)},
                                    {"by", f.row.added_by ? display_name_of(ws, *f.row.added_by) : json::Value()}});
    }
    return json::Value(std::move(out));
  });

  add_view(t, "directory_state", [](AccountWorkspace& ws, Call&) -> CommandResult {
    struct State {
      std::optional<directory::Mine> mine;
      std::vector<proto::MyReq> requests;
      std::vector<std::string> contacts;
    };
    auto state = PW_TRY(ws.with_repo([&](repo::Repo& r) {
      State s{directory::me_state(r), directory::my_requests_get(r), {}};
      for (const store::KvEntry& e : store::sync_kv_prefix(r.db(), kContactPrefix))
        s.contacts.push_back(e.first.substr(std::min(e.first.size(), kContactPrefix.size())));
      return s;
    }));
    json::Value mine;
    if (state.mine) {
      mine = json::Object{{"username", opt(state.mine->username)},
                          {"nextChangeAt", opt(state.mine->next_change_at)},
                          {"supported", state.mine->supported}};
    }
    json::Array contacts;
    for (const std::string& user : state.contacts) contacts.push_back(display_name_of(ws, user));
    return json::Value(json::Object{
        {"mine", std::move(mine)}, {"myRequests", records_json(state.requests)}, {"contacts", std::move(contacts)}});
  });

  add_view(t, "person", [](AccountWorkspace& ws, Call& c) -> CommandResult {
    return display_name_of(ws, PW_TRY(c.args.text("user")));
  });
}

}  // namespace plumwick::desktop
