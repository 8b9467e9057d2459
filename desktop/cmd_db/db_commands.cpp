// Bodies of the database commands: the formula editor's function list and
// check, the database reads (databases, schema, row, query) and the database
// operation.
#include "desktop/cmd_db/db_lists.h"
#include "desktop/cmd_db/db_op.h"
#include "desktop/cmd_db/db_reads.h"
#include "desktop/cmd_db/formula_check.h"
#include "desktop/lib/account_command.h"
#include "desktop/lib/commands.h"

namespace plumwick::desktop {

// Account commands work in two steps. The outer function reads the arguments, and PW_TRY ends it
// at the first bad one, before there is a body to run. The RepoBody it returns runs later with the
// repository, so it captures the arguments by value; references to these locals would dangle.
void register_db_commands(CommandTable& t) {
  // Registered without `account_command`: the list is the same for every account and needs no
  // repository.
  t.add("formula_functions", [](Call&) -> CommandResult { return json::Value(cmd_db::builtin_functions_json()); });

  t.add("check_formula", account_command([](Call& c) -> Result<RepoBody> {
          auto db = PW_TRY(c.args.text("db"));
          auto prop = PW_TRY(c.args.opt_text("prop"));
          auto source = PW_TRY(c.args.text("source"));
          return RepoBody([db, prop, source](repo::Repo& r) -> CommandResult {
            return cmd_db::check_formula(r, db, prop, source);
          });
        }));

  // `databases` returns a plain JSON value, and the body's `-> CommandResult` makes it a success.
  // `db_op` and `db_query` return a Result of their own.
  t.add("databases", account_command([](Call&) -> Result<RepoBody> {
          return RepoBody([](repo::Repo& r) -> CommandResult { return cmd_db::databases(r); });
        }));

  t.add("db_schema", account_command([](Call& c) -> Result<RepoBody> {
          auto db = PW_TRY(c.args.text("db"));
          return RepoBody([db](repo::Repo& r) -> CommandResult { return cmd_db::db_schema(r, db); });
        }));

  t.add("db_row", account_command([](Call& c) -> Result<RepoBody> {
          auto row = PW_TRY(c.args.text("row"));
          return RepoBody([row](repo::Repo& r) -> CommandResult { return cmd_db::db_row(r, row); });
        }));

  // The operation is passed on as raw JSON; its keys are checked in `db_op`.
  t.add("db_op", account_command([](Call& c) -> Result<RepoBody> {
          auto op = PW_TRY(c.args.value("op"));
          return RepoBody([op](repo::Repo& r) { return cmd_db::db_op(r, op); });
        }));

  t.add("db_query", account_command([](Call& c) -> Result<RepoBody> {
          auto query = PW_TRY(c.args.value("query"));
          return RepoBody([query](repo::Repo& r) { return cmd_db::db_query(r, query); });
        }));
}

}  // namespace plumwick::desktop
