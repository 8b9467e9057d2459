// Commands of the account and team side that stand on the local account
// alone (the inbox and its marks), the formula editor's function list and check, and the
// database reads (databases, schema, row, query) and the database operation.
#include "desktop/cmd_app/account_support.h"
#include "desktop/cmd_app/app_commands.h"
#include "desktop/cmd_db/db_lists.h"
#include "desktop/cmd_db/db_op.h"
#include "desktop/cmd_db/db_reads.h"
#include "desktop/cmd_db/formula_check.h"
#include "desktop/state/app_state.h"

namespace plumwick::desktop {

void register_support_commands(CommandTable& t) {
  t.add("formula_functions", [](Call&) -> CommandResult { return json::Value(cmd_db::builtin_functions_json()); });

  t.add("check_formula", [](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    auto db = PW_TRY(c.args.text("db"));
    auto prop = PW_TRY(c.args.opt_text("prop"));
    auto source = PW_TRY(c.args.text("source"));
    auto ws = PW_TRY(c.st.account(account));
    auto repo = PW_TRY(ws->repo());
    return cmd_db::check_formula(*repo, db, prop, source);
  });

  t.add("databases", [](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    auto ws = PW_TRY(c.st.account(account));
    auto repo = PW_TRY(ws->repo());
    return cmd_db::databases(*repo);
  });

  t.add("db_schema", [](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    auto db = PW_TRY(c.args.text("db"));
    auto ws = PW_TRY(c.st.account(account));
    auto repo = PW_TRY(ws->repo());
    return cmd_db::db_schema(*repo, db);
  });

  t.add("db_row", [](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    auto row = PW_TRY(c.args.text("row"));
    auto ws = PW_TRY(c.st.account(account));
    auto repo = PW_TRY(ws->repo());
    return cmd_db::db_row(*repo, row);
  });

  t.add("db_op", [](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    auto op = PW_TRY(c.args.value("op"));
    auto ws = PW_TRY(c.st.account(account));
    auto repo = PW_TRY(ws->repo());
    return cmd_db::db_op(*repo, op);
  });

  t.add("db_query", [](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    auto query = PW_TRY(c.args.value("query"));
    auto ws = PW_TRY(c.st.account(account));
    auto repo = PW_TRY(ws->repo());
    return cmd_db::db_query(*repo, query);
  });

  t.add("inbox", [](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    return inbox_list(c.st, account);
  });

  t.add("inbox_read", [](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    auto list = PW_TRY(c.args.list("ids"));
    std::vector<std::int64_t> ids;
    ids.reserve(list.size());
    for (const json::Value& v : list) {
      auto id = v.is_integer() ? v.as_i64() : std::nullopt;
      if (!id) return std::unexpected(c.args.invalid("ids", "expected an array of 64-bit integers"));
      ids.push_back(*id);
    }
    auto remove = PW_TRY(c.args.boolean("remove"));
    PW_TRY(inbox_read_body(c.st, account, ids, remove));
    return json::Value();
  });
}

}  // namespace plumwick::desktop
