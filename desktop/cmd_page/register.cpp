// Bodies of the page and workspace commands: each reads its arguments in
// their declared order, finds the account, and holds the account's
// repository lock for its repository work.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "desktop/cmd_page/history.h"
#include "desktop/cmd_page/open_pages.h"
#include "desktop/json/page_json.h"
#include "desktop/lib/commands.h"
#include "desktop/state/app_state.h"
#include "engine/io/html_writer.h"
#include "engine/io/to_blocks.h"
#include "engine/repo/checkpoints.h"

namespace plumwick::desktop {

namespace {


// A command taking "account" first, then its own arguments (read by
// `read`), then the repository work under the lock.
template <class Read>
Handler account_command(Read read) {
  return [read](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    auto body = PW_TRY(read(c));
    auto ws = PW_TRY(c.st.account(account));
    auto repo = PW_TRY(ws->repo());
    return body(*repo);
  };
}

using RepoBody = std::function<CommandResult(repo::Repo&)>;

CommandResult nothing(Result<void> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return json::Value();
}

// Text without the White_Space characters at both ends.
std::string trim_white_space(std::string_view s) {
  auto white = [&](std::size_t i, std::size_t& len) {
    UChar32 c;
    int32_t at = static_cast<int32_t>(i);
    U8_NEXT(s.data(), at, static_cast<int32_t>(s.size()), c);
    len = static_cast<std::size_t>(at) - i;
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
  };
  std::size_t begin = 0, len = 0;
  while (begin < s.size() && white(begin, len)) begin += len;
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size(); i += len)
    if (!white(i, len)) end = i + len;
  return std::string(s.substr(begin, end - begin));
}

void register_open_pages(CommandTable& t) {
  t.add("page_get", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          return RepoBody([id](repo::Repo& r) { return cmd_page::page_get(r, id); });
        }));
  t.add("page_open", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          return RepoBody([id](repo::Repo& r) { return cmd_page::page_open(r, id); });
        }));
  t.add("page_close", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          return RepoBody([id](repo::Repo& r) { return nothing(cmd_page::page_close(r, id)); });
        }));
  t.add("page_flush", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          return RepoBody([id](repo::Repo& r) { return nothing(cmd_page::page_flush(r, id)); });
        }));
  t.add("page_edit", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto ops = PW_TRY(c.args.list("ops"));
          return RepoBody([id, ops = std::move(ops)](repo::Repo& r) { return cmd_page::page_edit(r, id, ops); });
        }));
}

void register_history(CommandTable& t) {
  t.add("history", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          return RepoBody([id](repo::Repo& r) -> CommandResult {
            json::Array entries = PW_TRY(cmd_page::local_history(r, id));
            cmd_page::sort_history(entries);
            return json::Value(std::move(entries));
          });
        }));
  t.add("version_preview", account_command([](Call& c) -> Result<RepoBody> {
          auto local = PW_TRY(c.args.i64("local"));
          return RepoBody([local](repo::Repo& r) { return cmd_page::version_preview(r, local); });
        }));
  t.add("restore_version", account_command([](Call& c) -> Result<RepoBody> {
          auto id = PW_TRY(c.args.text("id"));
          auto local = PW_TRY(c.args.i64("local"));
          return RepoBody([id, local](repo::Repo& r) { return nothing(repo::restore_version(r, id, local)); });
        }));
}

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
            r.kv_set("user_name", trim_white_space(name));
            r.notify_change(repo::RepoChange::team());
            return json::Value();
          });
        }));
  // Presence travels with the live session; without it no peer is known.
  t.add("peers", account_command([](Call& c) -> Result<RepoBody> {
          PW_TRY(c.args.text("id"));
          return RepoBody([](repo::Repo&) -> CommandResult { return json::Value(json::Array{}); });
        }));
}

void register_spaces(CommandTable& t) {
  t.add("set_space_meta", account_command([](Call& c) -> Result<RepoBody> {
          auto space = PW_TRY(c.args.text("space"));
          auto name = PW_TRY(c.args.text("name"));
          auto icon = PW_TRY(c.args.opt_text("icon"));
          return RepoBody([space, name, icon](repo::Repo& r) -> CommandResult {
            std::optional<store::Icon> page_icon;
            if (icon) page_icon = store::Icon::emoji(*icon);
            PW_TRY(r.update_space_doc(space, name, page_icon));
            PW_TRY(r.conn.run("UPDATE space SET name = ?1 WHERE id = ?2", name, space));
            r.notify_change(repo::RepoChange::team());
            return json::Value();
          });
        }));
}

void register_conversions(CommandTable& t) {
  t.add("paste_blocks", [](Call& c) -> CommandResult {
    auto html = PW_TRY(c.args.opt_text("html"));
    auto text = PW_TRY(c.args.text("text"));
    std::vector<BlockRecord> blocks;
    if (html && !trim_white_space(*html).empty()) blocks = io::html::html_to_blocks(*html);
    if (blocks.empty())
      blocks = io::to_blocks::markdown_to_blocks(text, io::bridge::default_target_resolver(),
                                                      [](std::string_view) { return false; }, true, true);
    json::Array out;
    for (const BlockRecord& b : blocks) out.push_back(bridge::block_record_to_json(b));
    return json::Value(std::move(out));
  });
}

}  // namespace

void register_page_commands(CommandTable& t) {
  register_open_pages(t);
  register_history(t);
  register_user(t);
  register_spaces(t);
  register_conversions(t);
}

}  // namespace plumwick::desktop
