// Bodies of the page and workspace commands: each reads its arguments in
// their declared order, finds the account, and holds the account's
// repository lock for its repository work.

#include "common/clock.h"
#include "desktop/cmd_page/history.h"
#include "desktop/cmd_page/lists.h"
#include "desktop/cmd_page/open_pages.h"
#include "desktop/cmd_page/presence.h"
#include "desktop/json/page_json.h"
#include "desktop/json/records.h"
#include "desktop/lib/account_command.h"
#include "desktop/lib/commands.h"
#include "desktop/state/app_state.h"
#include "engine/export/export.h"
#include "engine/io/block_store.h"
#include "engine/io/html_blocks.h"
#include "engine/io/html_writer.h"
#include "engine/io/to_blocks.h"
#include "engine/repo/checkpoints.h"
#include "engine/repo/page_edit.h"
#include "engine/repo/search.h"
#include "engine/repo/tags.h"
#include "engine/repo/templates.h"
#include "engine/repo/trash.h"
#include "engine/repo/user_ops.h"
#include "engine/store/spaces.h"
#include "engine/store/summary_text.h"
#include "crdt/units/text_units.h"

namespace plumwick::desktop {

namespace {

// Answer of a command that has nothing to tell: JSON null on success, the error handed on
// unchanged.
CommandResult nothing(Result<void> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return json::Value();
}

// Answer of a command whose result is one text: a JSON string on success, the error handed on
// unchanged.
CommandResult text_answer(Result<std::string> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return json::Value(std::move(*r));
}

// Reads the required "parent" argument. A value parent_ref can't read gives "bad parent", and
// since callers do this while reading arguments, the command ends before a body exists and before
// the repository is touched.
Result<store::ParentRef> read_parent(Call& c) {
  auto value = PW_TRY(c.args.value("parent"));
  if (auto p = cmd_page::parent_ref(value)) return *p;
  return err("bad parent");
}

// A command whose only argument after "account" is the text "id".
template <class F>
Handler by_id(F f) {
  // `f` is copied into the handler and again into each call's body, so it must be copyable and
  // callable as const. Its result must convert to CommandResult, as those of nothing() and
  // text_answer() do.
  return account_command([f](Call& c) -> Result<RepoBody> {
    auto id = PW_TRY(c.args.text("id"));
    // The body runs after this function has returned, so it owns a copy of the id instead of
    // referring to the call's arguments.
    return RepoBody([f, id](repo::Repo& r) -> CommandResult { return f(r, id); });
  });
}

// A command without arguments after "account".
template <class F>
Handler plain(F f) {
  // With no argument to read, `f` itself serves as the body; each call gets a fresh copy of it.
  return account_command([f](Call&) -> Result<RepoBody> { return RepoBody(f); });
}

// Commands on open documents. Each handler has two stages: the outer function reads the arguments
// and may fail, the body it returns does the work. All but page_open leave the locking to
// account_command, whose body is simply given the repository.
void register_open_pages(CommandTable& t) {
  t.add("page_get", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          return RepoBody([id](repo::Repo& r) { return cmd_page::page_get(r, id); });
        }));
  // A large page's answer is written as text; opening tells the sync side,
  // the lock released, that the set of open pages changed.
  t.add_text("page_open", on_account([](Call& c) -> Result<AccountTextBody> {
               auto id = PW_TRY(c.args.text("id"));
               return [id](const AccountPtr& ws) -> Result<JsonText> {
                 // Declared outside the inner scope because the text must outlive `repo`. Leaving
                 // that scope gives the repository back, and only then may the sync side be told;
                 // merging the two scopes would make that call with the lock still held.
                 Result<std::string> answer;
                 {
                   auto repo = PW_TRY(ws->repo());
                   answer = cmd_page::page_open(*repo, id);
                 }
                 // A page that failed to open is answered with its error, and the sync side hears
                 // nothing.
                 if (!answer) return std::unexpected(std::move(answer).error());
                 // An account without a sync side opens pages just the same; there is only nobody
                 // to tell.
                 if (auto side = ws->sync()) side->open_pages_changed();
                 return JsonText{std::move(*answer)};
               };
             }));
  t.add("page_close", account_command(
                          [](Call& c) -> Result<RepoBody> {
                            auto id = PW_TRY(c.args.text("id"));
                            return RepoBody([id](repo::Repo& r) { return nothing(cmd_page::page_close(r, id)); });
                          },
                          true));
  t.add("page_flush", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          return RepoBody([id](repo::Repo& r) { return nothing(cmd_page::page_flush(r, id)); });
        }));
  t.add("page_changes", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          // page_changes has no error of its own, so the written return type wraps its plain
          // value. A page that is not open is therefore a successful answer of null.
          return RepoBody([id](repo::Repo& r) -> Result<json::Value> { return cmd_page::page_changes(r, id); });
        }));
  t.add("page_edit", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto ops = PW_TRY(c.args.list("ops"));
          // The batch is moved into the body, not copied, and page_edit reads it from there. An
          // operation that fails does not fail the command: the answer then is a value with an
          // "error" member, so callers must look inside it.
          return RepoBody([id, ops = std::move(ops)](repo::Repo& r) { return cmd_page::page_edit(r, id, ops); });
        }));
}

// Commands that create, move, copy, trash and rename pages, and those for templates. Their bodies
// copy what they need from the arguments and leave the rules of the page tree to the repository
// functions they call.
void register_tree(CommandTable& t) {
  t.add("create_page", account_command([](Call& c) -> Result<RepoBody> {
          // Arguments are read one by one and the first bad one ends the command: with both
          // "parent" and "title" unusable, the error is the one for "parent". Reordering these
          // lines changes which error is answered.
          auto parent = PW_TRY(read_parent(c));
          auto title = PW_TRY(c.args.text("title"));
          auto after = PW_TRY(c.args.opt_text("after"));
          auto icon = PW_TRY(c.args.opt_text("icon"));
          auto blocks = PW_TRY(c.args.opt_list("blocks"));
          std::vector<BlockRecord> records;
          // Converted while the arguments are read, so the repository lock isn't held for it.
          // Without "blocks" the list stays empty and the page is created from no records.
          if (blocks) records = bridge::blocks_from_json(*blocks);
          return RepoBody([parent, title, after, icon, records = std::move(records)](repo::Repo& r) {
            // create_page takes the icon before `after`, the reverse of the order in which they
            // were read. Both come from opt_text, so the compiler would not notice a swap.
            return text_answer(r.create_page(parent, title, icon, after, records));
          });
        }));
  t.add("move_page", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto parent = PW_TRY(read_parent(c));
          auto after = PW_TRY(c.args.opt_text("after"));
          return RepoBody([id, parent, after](repo::Repo& r) { return nothing(r.move_page(id, parent, after)); });
        }));
  // With a "parent", the copy goes there (a page one may no longer write
  // copied to where one can).
  t.add("duplicate_page", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto with_children = PW_TRY(c.args.boolean("withChildren"));
          std::optional<store::ParentRef> into;
          // A missing "parent" and a null one both leave `into` empty. Any other value has to be a
          // valid parent: a malformed one ends the command with "bad parent" and is not treated as
          // if it were missing.
          if (c.args.has("parent") && !c.args.opt_value("parent").is_null()) into = PW_TRY(read_parent(c));
          return RepoBody([id, with_children, into](repo::Repo& r) {
            return text_answer(r.duplicate_page(id, with_children, into));
          });
        }));
  t.add("templates", plain([](repo::Repo& r) -> CommandResult {
          json::Array out;
          // A failure to list the templates becomes the command's error, not an empty list. In
          // each row "icon" is present even when the template has none; it is null then.
          for (const repo::TemplateEntry& e : PW_TRY(templates(r)))
            out.emplace_back(json::Object{{"id", e.id},
                                          {"spaceId", e.space},
                                          {"name", e.name},
                                          {"pageId", e.page},
                                          {"icon", e.icon ? json::Value(*e.icon) : json::Value()}});
          return json::Value(std::move(out));
        }));
  t.add("save_as_template", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto name = PW_TRY(c.args.text("name"));
          return RepoBody([id, name](repo::Repo& r) { return text_answer(save_as_template(r, id, name)); });
        }));
  t.add("create_from_template", account_command([](Call& c) -> Result<RepoBody> {
          auto tpl = PW_TRY(c.args.text("template"));
          auto parent = PW_TRY(read_parent(c));
          auto after = PW_TRY(c.args.opt_text("after"));
          return RepoBody([tpl, parent, after](repo::Repo& r) {
            return text_answer(create_from_template(r, tpl, parent, after));
          });
        }));
  t.add("delete_template", account_command([](Call& c) -> Result<RepoBody> {
          auto tpl = PW_TRY(c.args.text("template"));
          return RepoBody([tpl](repo::Repo& r) { return nothing(delete_template(r, tpl)); });
        }));
  t.add("trash_page", by_id([](repo::Repo& r, const std::string& id) {
          // The mark is the present wall-clock time in milliseconds, not a plain true. It is
          // written through set_page_meta directly, since the set_meta command refuses the keys
          // that belong to the page tree.
          return nothing(r.set_page_meta(id, "trashed", json::Value(wall_ms())));
        }));
  t.add("restore_page", by_id([](repo::Repo& r, const std::string& id) { return nothing(restore_page(r, id)); }));
  t.add("delete_forever",
        by_id([](repo::Repo& r, const std::string& id) { return nothing(delete_page_forever(r, id)); }));
  t.add("empty_trash", plain([](repo::Repo& r) -> CommandResult {
          // The count is widened to 64 bits so that the JSON number has the same type on each
          // platform.
          std::size_t n = PW_TRY(empty_trash(r));
          return json::Value(static_cast<std::uint64_t>(n));
        }));
  t.add("set_title", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto title = PW_TRY(c.args.text("title"));
          return RepoBody([id, title](repo::Repo& r) { return nothing(r.set_title(id, title)); });
        }));
  // Structural keys have commands of their own (move, trash, restore).
  t.add("set_meta", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto field = PW_TRY(c.args.text("field"));
          auto value = PW_TRY(c.args.value("value"));
          return RepoBody([id, field, value](repo::Repo& r) -> CommandResult {
            // Checked before anything is written, and the refused key is named in the error: a
            // structural key k gives "reserved field k".
            if (repo::is_structural_meta(field)) return err(std::string(repo::kReservedField) + field);
            std::optional<json::Value> v;
            // A JSON null is handed on as an empty optional, which is how this command says "no
            // value"; other values, false and 0 included, are passed as they are.
            if (!value.is_null()) v = value;
            return nothing(r.set_page_meta(id, field, std::move(v)));
          });
        }));
}

// Commands that answer lists and summaries for the interface. A failed lookup is answered as an
// error, so an empty list means that nothing was found.
void register_lists(CommandTable& t) {
  t.add("children", account_command([](Call& c) -> Result<RepoBody> {
          auto parent = PW_TRY(read_parent(c));
          return RepoBody([parent](repo::Repo& r) -> CommandResult {
            return json::Value(PW_TRY(cmd_page::children_json(r, parent)));
          });
        }));
  t.add("path_of", by_id([](repo::Repo& r, const std::string& id) -> CommandResult {
          return json::Value(PW_TRY(cmd_page::path_json(r, id)));
        }));
  t.add("summary", by_id([](repo::Repo& r, const std::string& id) -> CommandResult {
          return json::Value(PW_TRY(cmd_page::summary_json(r, id)));
        }));
  t.add("spaces", plain([](repo::Repo& r) -> CommandResult { return json::Value(cmd_page::spaces_json(r)); }));
  t.add("space_title", account_command([](Call& c) -> Result<RepoBody> {
          auto space = PW_TRY(c.args.text("space"));
          return RepoBody([space](repo::Repo& r) -> CommandResult {
            return json::Value(cmd_page::space_title_json(r, space));
          });
        }));
  // Read each time the home view shows: its rows are written as text.
  t.add_text("recents", on_account([](Call& c) -> Result<AccountTextBody> {
               auto limit = PW_TRY(c.args.u64("limit"));
               return [limit](const AccountPtr& ws) -> Result<JsonText> {
                 // `repo` lives until the function returns, so the rows are both looked up and
                 // written out as text under the lock.
                 auto repo = PW_TRY(ws->repo());
                 return JsonText{store::summaries_text(PW_TRY(recents(*repo, static_cast<std::size_t>(limit))))};
               };
             }));
  t.add("recently_updated", account_command([](Call& c) -> Result<RepoBody> {
          auto limit = PW_TRY(c.args.u64("limit"));
          return RepoBody([limit](repo::Repo& r) -> CommandResult {
            // The list is drawn from the page index, so the index must be ready first. If it can't
            // be made ready, the command fails here instead of answering from an incomplete index.
            PW_TRY(r.ensure_page_index());
            return json::Value(
                cmd_page::summaries_json(store::recently_updated(r.page_index(), static_cast<std::size_t>(limit))));
          });
        }));
  t.add("trash", plain([](repo::Repo& r) -> CommandResult { return json::Value(cmd_page::summaries_json(PW_TRY(trash(r)))); }));
  t.add("search", account_command([](Call& c) -> Result<RepoBody> {
          auto query = PW_TRY(c.args.text("query"));
          auto limit = PW_TRY(c.args.u64("limit"));
          return RepoBody([query, limit](repo::Repo& r) -> CommandResult {
            auto hits = PW_TRY(search(r, query, static_cast<std::size_t>(limit)));
            json::Array out;
            // Hits keep the order in which search returned them; nothing is sorted again here.
            for (const repo::PageHit& h : hits) out.push_back(repo::to_json(h));
            return json::Value(std::move(out));
          });
        }));
  t.add("backlinks", by_id([](repo::Repo& r, const std::string& id) -> CommandResult {
          json::Array out;
          for (const repo::Backlink& b : PW_TRY(backlinks(r, id))) out.emplace_back(bridge::backlink_json(b));
          return json::Value(std::move(out));
        }));
}

// Commands for tags. A tag is named by its id when it is renamed or deleted, and its name is given
// only when it is created or renamed.
void register_tags(CommandTable& t) {
  t.add("tags", plain([](repo::Repo& r) -> CommandResult {
          json::Array out;
          for (const repo::TagInfo& tag : PW_TRY(tags(r))) out.push_back(repo::to_json(tag));
          return json::Value(std::move(out));
        }));
  t.add("pages_with_tag", account_command([](Call& c) -> Result<RepoBody> {
          auto tag = PW_TRY(c.args.text("tag"));
          return RepoBody([tag](repo::Repo& r) -> CommandResult {
            return json::Value(cmd_page::summaries_json(PW_TRY(pages_with_tag(r, tag))));
          });
        }));
  t.add("create_tag", account_command([](Call& c) -> Result<RepoBody> {
          auto name = PW_TRY(c.args.text("name"));
          // Optional: without a parent, create_tag is given an empty value.
          auto parent = PW_TRY(c.args.opt_text("parent"));
          return RepoBody([name, parent](repo::Repo& r) { return text_answer(create_tag(r, name, parent)); });
        }));
  t.add("rename_tag", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto name = PW_TRY(c.args.text("name"));
          return RepoBody([id, name](repo::Repo& r) { return nothing(rename_tag(r, id, name)); });
        }));
  t.add("delete_tag", by_id([](repo::Repo& r, const std::string& id) { return nothing(delete_tag(r, id)); }));
  t.add("set_page_tags", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto tags = PW_TRY(c.args.text_list("tags"));
          return RepoBody([id, tags](repo::Repo& r) { return nothing(set_page_tags(r, id, tags)); });
        }));
}

// Commands for favourites, reminders and the writing of user preferences; the preferences are read
// back by user_prefs, registered further down.
void register_favorites(CommandTable& t) {
  t.add("favorites", plain([](repo::Repo& r) -> CommandResult {
          return json::Value(cmd_page::summaries_json(PW_TRY(favorites(r))));
        }));
  t.add("set_favorite", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto on = PW_TRY(c.args.boolean("favorite"));
          return RepoBody([id, on](repo::Repo& r) { return nothing(set_favorite(r, id, on)); });
        }));
  t.add("move_favorite", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto after = PW_TRY(c.args.opt_text("after"));
          return RepoBody([id, after](repo::Repo& r) { return nothing(move_favorite(r, id, after)); });
        }));
  t.add("reminders", plain([](repo::Repo& r) -> CommandResult {
          return json::Value(cmd_page::summaries_json(PW_TRY(reminders(r))));
        }));
  t.add("set_reminder", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          // The time is a signed 64-bit number and may be absent; set_reminder is then given an
          // empty value, which differs from a time of 0.
          auto at = PW_TRY(c.args.opt_i64("at"));
          return RepoBody([id, at](repo::Repo& r) { return nothing(set_reminder(r, id, at)); });
        }));
  t.add("set_reminder_done", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto done = PW_TRY(c.args.boolean("done"));
          return RepoBody([id, done](repo::Repo& r) { return nothing(set_reminder_done(r, id, done)); });
        }));
  t.add("set_user_pref", account_command([](Call& c) -> Result<RepoBody> {
          auto name = PW_TRY(c.args.text("name"));
          auto value = PW_TRY(c.args.value("value"));
          return RepoBody([name, value](repo::Repo& r) {
            std::optional<json::Value> v;
            // Null means no value here too, as in set_meta. It fits user_prefs, which leaves null
            // entries out of its answer.
            if (!value.is_null()) v = value;
            return nothing(set_user_pref(r, name, v));
          });
        }));
}

void register_history(CommandTable& t) {
  // The local checkpoints under the lock, then the server's versions with
  // no lock held (the lookup locks the repository itself).
  t.add("history", on_account([](Call& c) -> Result<AccountBody> {
          auto id = PW_TRY(c.args.text("id"));
          // Unlike the other bodies here, this one keeps a reference to the call, which it needs
          // for the runtime. It must therefore run while the Call still exists and can't be stored
          // for later.
          return AccountBody([id, &c](const AccountPtr& ws) -> CommandResult {
            // Lives outside the scope below, since the local checkpoints are gathered under the
            // lock and the server's versions are added to the same list once it is released. An
            // error in reading the local part ends the command before the server is asked.
            json::Array entries;
            {
              auto repo = PW_TRY(ws->repo());
              entries = PW_TRY(cmd_page::local_history(*repo, id));
            }
            cmd_page::append_server_history(c.st.runtime(), ws->sync(), id, entries);
            // The list holds the local entries first and the server's after them, so it can only
            // be put in order when both are in.
            cmd_page::sort_history(entries);
            return json::Value(std::move(entries));
          });
        }));
  t.add("version_preview", account_command([](Call& c) -> Result<RepoBody> {
          // A preview needs only the checkpoint's number; restoring, below, takes the page's id as
          // well.
          auto local = PW_TRY(c.args.i64("local"));
          return RepoBody([local](repo::Repo& r) { return cmd_page::version_preview(r, local); });
        }));
  t.add("restore_version", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto local = PW_TRY(c.args.i64("local"));
          return RepoBody([id, local](repo::Repo& r) { return nothing(repo::restore_version(r, id, local)); });
        }));
}

// Commands about the user and about presence. Preferences and name are repository work under
// account_command, while peers and presence are given the account itself.
void register_user(CommandTable& t) {
  t.add("user_prefs", account_command([](Call&) -> Result<RepoBody> {
          return RepoBody([](repo::Repo& r) -> CommandResult {
            json::Object prefs;
            for (const auto& [name, value] : r.user_doc().prefs)
              if (!value.is_null()) prefs.insert(name, value);
            return json::Value(std::move(prefs));
          });
        }));
  t.add("set_user_name", account_command([](Call& c) -> Result<RepoBody> {
          auto name = PW_TRY(c.args.text("name"));
          return RepoBody([name](repo::Repo& r) -> CommandResult {
            PW_TRY(repo::set_user_name(r, name));
            return json::Value();
          });
        }));
  // Presence travels with the sync side; without one no peer is known.
  t.add("peers", on_account([](Call& c) -> Result<AccountBody> {
          auto id = PW_TRY(c.args.text("id"));
          // Registered with on_account because peers_json takes the repository lock on its own,
          // after asking the sync side. Under account_command the lock would already be held at
          // both points.
          return AccountBody([id](const AccountPtr& ws) -> CommandResult { return cmd_page::peers_json(*ws, id); });
        }));
  t.add("presence", on_account([](Call& c) -> Result<AccountBody> {
          auto id = PW_TRY(c.args.text("id"));
          // Not wrapped in PW_TRY, as a missing selection is no error; a null one publishes that
          // nothing is selected.
          json::Value selection = c.args.opt_value("selection");
          auto typing = PW_TRY(c.args.boolean("typing"));
          return AccountBody([id, selection, typing](const AccountPtr& ws) -> CommandResult {
            // Returns nothing, so the command answers null whether or not a selection could be
            // published.
            cmd_page::presence_selection(*ws, id, selection, typing);
            return json::Value();
          });
        }));
}

void register_spaces(CommandTable& t) {
  t.add("set_space_meta", account_command([](Call& c) -> Result<RepoBody> {
          auto space = PW_TRY(c.args.text("space"));
          auto name = PW_TRY(c.args.text("name"));
          auto icon = PW_TRY(c.args.opt_text("icon"));
          return RepoBody([space, name, icon](repo::Repo& r) -> CommandResult {
            std::optional<store::Icon> page_icon;
            // The text is taken as an emoji icon without further checks here. Without "icon",
            // update_space_doc gets an empty value.
            if (icon) page_icon = store::Icon::emoji(*icon);
            // Each step runs only if the one before it succeeded: first the space's document, then
            // the name in the local database, and the notice last, so that whoever reads the space
            // on hearing it finds both writes done.
            PW_TRY(r.update_space_doc(space, name, page_icon));
            PW_TRY(store::set_space_name(r.db(), space, name));
            r.notify_change(repo::RepoChange::team());
            return json::Value();
          });
        }));
}

void register_conversions(CommandTable& t) {
  // The page without sub-pages as the Markdown document an export writes:
  // front matter, then its blocks.
  t.add("page_markdown", by_id([](repo::Repo& r, const std::string& id) -> CommandResult {
          auto record = r.page_blocks(id, false);
          // A missing record is reported as an error and not as an empty document.
          if (!record) return err("page not found");
          return json::Value(exports::render_page_document(*record, nullptr));
        }));
  // The blocks are written as text: a large paste's value tree would cost
  // more than the conversion.
  t.add_text("paste_blocks", [](Call& c) -> Result<JsonText> {
    // Neither an account nor a repository is involved: the result depends on the two arguments
    // alone, so this handler is registered without on_account and takes no lock.
    auto html = PW_TRY(c.args.opt_text("html"));
    // Required even when "html" is given, because it is what remains when the HTML yields nothing.
    auto text = PW_TRY(c.args.text("text"));
    JsonText out;
    // HTML is preferred, but one made up only of white space counts as absent: with html " " and
    // text "# A", the text is converted.
    if (html && !utf::trim_white_space(*html).empty()) {
      const io::FlatBlocks blocks = io::html::html_to_flat_blocks(*html);
      // HTML that has content and still gives no top-level block falls through to the text, so
      // such a paste doesn't come out empty.
      if (!blocks.top.empty()) {
        blocks.write_json(out.text);
        return out;
      }
    }
    const std::vector<BlockRecord> blocks = io::to_blocks::markdown_to_blocks(
        text, io::bridge::default_target_resolver(), [](std::string_view) { return false; }, true, true);
    // `out` is still empty at this point, since the HTML branch writes to it only right before
    // returning. The two conversions can't both end up in one answer.
    io::write_block_records(blocks, out.text);
    return out;
  });
}

}  // namespace

// Entry point that puts all the commands above into the table. Their names all differ and the
// groups don't rely on each other, so the order of these calls doesn't matter; a new group has to
// be called here to be reachable.
void register_page_commands(CommandTable& t) {
  register_open_pages(t);
  register_tree(t);
  register_lists(t);
  register_tags(t);
  register_favorites(t);
  register_history(t);
  register_user(t);
  register_spaces(t);
  register_conversions(t);
}

}  // namespace plumwick::desktop
