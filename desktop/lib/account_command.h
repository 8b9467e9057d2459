// The frame of a command on one account: the "account" argument is read
// first, then the command's own arguments in their declared order, and only
// then is the account looked up, so a call with several faults reports the
// first argument that does not read.
//
//   t.add("db_row", account_command([](Call& c) -> Result<RepoBody> {
//     auto row = PW_TRY(c.args.text("row"));
//     return RepoBody([row](repo::Repo& r) { return cmd_db::db_row(r, row); });
//   }));
#pragma once

#include <functional>
#include <type_traits>

#include "desktop/lib/command_table.h"
#include "desktop/state/app_state.h"

namespace plumwick::desktop {

// The open account with this id, as the application state gives it
// ("unknown account ID" when there is none).
inline Result<AccountPtr> open_account(AppState& st, const std::string& id) { return st.account(id); }

// The account the call's "account" argument names.
inline Result<AccountPtr> named_account(Call& c) { return c.st.account(PW_TRY(c.args.text("account"))); }

// `read` reads the command's own arguments and gives the work to do with the
// account, which it is handed once found; its answer is the command's (a
// CommandResult, or a Result<JsonText> for `add_text`); the call keeps no
// hold of the account of its own, so a body that takes the AccountPtr by
// value holds the call's last one. `find` looks the
// account up, `Result<AccountPtr>(AppState&, const std::string& id)`: a
// command that reports a missing account in words of its own gives its own.
template <class Read, class Find = decltype(&open_account)>
auto on_account(Read read, Find find = &open_account) {
  using Body = typename std::invoke_result_t<Read&, Call&>::value_type;
  using Out = std::invoke_result_t<Body&, AccountPtr>;
  return [read, find](Call& c) -> Out {
    auto account = PW_TRY(c.args.text("account"));
    auto body = PW_TRY(read(c));
    AccountPtr ws = PW_TRY(find(c.st, account));
    return body(std::move(ws));
  };
}

using AccountBody = std::function<CommandResult(AccountPtr)>;
using AccountTextBody = std::function<Result<JsonText>(AccountPtr)>;
using RepoBody = std::function<CommandResult(repo::Repo&)>;

// The same for work with the account's repository, which runs under the
// repository's lock. With `open_pages`, a successful call then tells the
// account's sync side, the lock released, that the set of open pages changed.
template <class Read>
Handler account_command(Read read, bool open_pages = false) {
  return on_account([read, open_pages](Call& c) -> Result<AccountBody> {
    auto body = PW_TRY(read(c));
    return [body = std::move(body), open_pages](const AccountPtr& ws) -> CommandResult {
      CommandResult out;
      {
        auto repo = PW_TRY(ws->repo());
        out = body(*repo);
      }
      if (open_pages && out)
        if (auto side = ws->sync()) side->open_pages_changed();
      return out;
    };
  });
}

}  // namespace plumwick::desktop
