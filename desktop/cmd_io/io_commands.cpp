/*
 * Carries out imports and exports in two stages: the outer function reads the arguments, and the
 * body it returns runs once there is an account. The body has its paths accepted, starts a FileJob
 * and then works through the engine, taking the repository in short scopes. The job's shared
 * pointer is copied into the progress and cancel callbacks, which link the engine's steps to the
 * interface. save_bytes needs neither account nor job and runs in one go.
 */
#include "desktop/cmd_io/io_commands.h"

#include <fstream>
#include <system_error>

#include "crdt/page/page_meta.h"
#include "desktop/cmd_io/file_jobs.h"
#include "desktop/cmd_io/pick_command.h"
#include "desktop/cmd_io/staging_commands.h"
#include "desktop/lib/account_command.h"
#include "desktop/lib/commands.h"
#include "desktop/lib/command_table.h"
#include "desktop/pickers/picked_paths.h"
#include "desktop/state/app_state.h"
#include "engine/export/db_csv.h"
#include "engine/export/export.h"
#include "engine/import/files.h"
#include "engine/repo/repo.h"
#include "engine/repo/user_ops.h"

namespace plumwick::desktop {

namespace fs = std::filesystem;

namespace {

Result<fs::path> picked(Call& c, const std::string& path) { return c.st.picked_paths().accept(path); }

// Replaces the file's content; the error is the system's reason.
Result<void> write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, and a full disk may show only then, so the stream is tested again
  // after it.
  if (out) out.close();
  if (!out) return err(std::error_code(errno, std::generic_category()).message());
  return {};
}

// What every export starts from, once the account and the export's own
// arguments are read: the arguments "dest" and "job", the account, the
// destination (refused unless picked) and the running job.
struct Export {
  AccountPtr ws;
  // The path as the interface sent it; ends_with_zip looks at this text.
  std::string dest_text;
  fs::path dest;
  // Holding this pointer keeps the job listed, so its id stays taken and can be cancelled until
  // the Export goes.
  std::shared_ptr<FileJob> job;
};

// The export's own arguments, read before the account is looked up.
struct ExportArgs {
  std::string dest_text;
  std::optional<std::string> job_id;
};

Result<ExportArgs> read_export(Call& c) {
  ExportArgs a;
  a.dest_text = PW_TRY(c.args.text("dest"));
  a.job_id = PW_TRY(c.args.opt_text("job"));
  return a;
}

// The destination is accepted before the job starts, so a refused path never takes up a job id.
Result<Export> start_export(Call& c, AccountPtr ws, ExportArgs a) {
  Export e;
  e.ws = std::move(ws);
  e.dest_text = std::move(a.dest_text);
  e.dest = PW_TRY(picked(c, e.dest_text));
  e.job = PW_TRY(start_file_job(c.st, a.job_id, "export"));
  return e;
}

exports::ExportProgress export_progress(const std::shared_ptr<FileJob>& job) {
  exports::ExportProgress p;
  // Both callbacks own a share of the job, so it outlives its last use by the writer. The page
  // that completes the total is forced through the 100 ms gap: of 12 pages, the twelfth is always
  // reported.
  p.on_page = [job](std::size_t written, std::size_t total) {
    job->progress("write", written, total, written == total);
  };
  p.cancelled = [job] { return job->cancelled(); };
  return p;
}

// Each page read for an archive under the lock for that read alone.
exports::PageReader locked_reader(const AccountPtr& ws) {
  return [ws](const std::string& id) -> std::optional<repo::PageRecord> {
    auto repo = ws->repo();
    // A repository that cannot be had yields no record here, as the reader's type has no room for
    // an error.
    if (!repo) return std::nullopt;
    return (*repo)->page_blocks(id, false);
  };
}

// Compares the last four characters without regard to ASCII case: "Notes.ZIP" matches, while "zip"
// is too short.
bool ends_with_zip(std::string_view dest) {
  if (dest.size() < 4) return false;
  std::string tail(dest.substr(dest.size() - 4));
  for (char& ch : tail) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return tail == ".zip";
}

Result<AccountBody> import_files(Call& c) {
  auto path_texts = PW_TRY(c.args.text_list("paths"));
  json::Value parent_arg = c.args.opt_value("parent");
  auto job_id = PW_TRY(c.args.opt_text("job"));
  // The body refers to c instead of copying it, so the Call must live until the body has run; the
  // arguments already read are moved in.
  return AccountBody([&c, path_texts = std::move(path_texts), parent_arg = std::move(parent_arg),
                      job_id = std::move(job_id)](AccountPtr ws) -> CommandResult {
    // The whole list is accepted before the job starts, so a refusal ends the command with nothing
    // imported.
    const std::vector<fs::path> paths = PW_TRY(c.st.picked_paths().accept_all(path_texts));

    imports::page_tree::RepoAccess access;
    store::ParentRef parent = store::ParentRef::space("");
    {
      // This scope gives the repository back before import_paths runs, because each of its steps
      // asks for it again through access.run.
      auto repo = PW_TRY(ws->repo());
      access.tmp_dir = repo->tmp_dir();
      // A missing parent, or one that gives no reference, puts the import in the personal space.
      if (auto ref = meta::space_db_ref(&parent_arg))
        parent = *ref;
      else
        parent = store::ParentRef::space(repo->personal_space());
    }
    // One page tree, one page or one table per step, each under the lock.
    access.run = [ws](const std::function<Result<void>(repo::Repo&)>& step) -> Result<void> {
      // The repository is held for this one step and released on return, also when the step fails.
      auto repo = PW_TRY(ws->repo());
      return step(*repo);
    };
    auto job = PW_TRY(start_file_job(c.st, job_id, "import"));
    imports::ImportServices services;
    std::size_t pages_written = 0;
    services.progress.on_file_read = [job](std::size_t n) { job->progress("read", n, std::nullopt); };
    // The callback's own argument is ignored and calls are counted instead, so the third call
    // reports 3. It refers to a local counter and so must not be called after this body returns.
    services.progress.on_pages_written = [job, &pages_written](std::size_t) {
      job->progress("write", ++pages_written, std::nullopt);
    };
    services.progress.cancelled = [job] { return job->cancelled(); };
    auto result = PW_TRY(imports::page_tree::import_paths(access, parent, paths, services));
    // Forced, because the last pages may have fallen within the 100 ms gap; done and total are now
    // the same count.
    job->progress("write", result.pages_written, result.pages_written, true);
    return imports::page_tree::to_json(result);
  });
}

Result<AccountBody> export_db_csv(Call& c) {
  auto db = PW_TRY(c.args.text("db"));
  auto args = PW_TRY(read_export(c));
  return AccountBody([&c, db = std::move(db), args = std::move(args)](AccountPtr ws) -> CommandResult {
    const Export e = PW_TRY(start_export(c, std::move(ws), args));
    // Declared outside the scope so that the text outlives the lock. Cancelling takes effect once,
    // between building the text and opening the file, so a cancelled export leaves the destination
    // untouched.
    std::string text;
    {
      auto repo = PW_TRY(e.ws->repo());
      text = PW_TRY(exports::db_csv_text(*repo, db, std::nullopt));
    }
    // The file is written without the lock.
    if (e.job->cancelled()) return err("exportación cancelada");
    // The system's reason is put after the path, as in "/tmp/a.csv: Permission denied".
    if (auto written = write_file(e.dest, text); !written)
      return err(e.dest.string() + ": " + written.error().message);
    e.job->progress("write", 1, 1, true);
    return json::Value();
  });
}

Result<AccountBody> export_all(Call& c) {
  auto args = PW_TRY(read_export(c));
  return AccountBody([&c, args = std::move(args)](AccountPtr ws) -> CommandResult {
    const Export e = PW_TRY(start_export(c, std::move(ws), args));
    // Filled while the repository is held and used after it is released.
    exports::ExportPlan plan;
    {
      auto repo = PW_TRY(e.ws->repo());
      (void)repo->flush_all_open_docs();  // what cannot be saved now is exported as stored
      std::vector<std::string> roots;
      for (const repo::SpaceRow& space : repo::list_spaces(*repo)) {
        // The index must be ready before page_index() is asked for a space's top pages; a failure
        // here ends the export before an archive is begun.
        PW_TRY(repo->ensure_page_index());
        for (std::string& id : repo->page_index().children(store::ParentRef::space(space.id)))
          roots.push_back(std::move(id));
      }
      // Sent before the slow collecting starts, with no total because the number of pages is not
      // known yet.
      e.job->progress("read", 0, std::nullopt, true);
      plan = PW_TRY(exports::collect_export(*repo, roots, true));
    }
    // Runs without the repository; locked_reader takes it afresh for each page, so other commands
    // can get in between two pages.
    const exports::ExportCounts counts =
        PW_TRY(exports::write_archive(plan, locked_reader(e.ws), e.dest, export_progress(e.job)));
    json::Object o;
    o.insert("pages", static_cast<std::uint64_t>(counts.pages));
    o.insert("attachments", static_cast<std::uint64_t>(counts.attachments));
    return o;
  });
}

Result<AccountBody> export_page(Call& c) {
  auto id = PW_TRY(c.args.text("id"));
  auto with_children = PW_TRY(c.args.boolean("withChildren"));
  auto args = PW_TRY(read_export(c));
  return AccountBody([&c, id = std::move(id), with_children, args = std::move(args)](AccountPtr ws) -> CommandResult {
    const Export e = PW_TRY(start_export(c, std::move(ws), args));
    // A ".zip" destination always gets the sub-pages too.
    const bool archive = with_children || ends_with_zip(e.dest_text);
    exports::ExportPlan plan;
    {
      auto repo = PW_TRY(e.ws->repo());
      (void)repo->flush_open_doc(id, std::nullopt);  // an unsaved edit is exported as stored
      if (!archive) {
        // A single page is written while the repository is still held, and the command ends here;
        // only archives go on to the steps below.
        PW_TRY(exports::export_page_markdown(*repo, id, e.dest));
        e.job->progress("write", 1, 1, true);
        return json::Value();
      }
      plan = PW_TRY(exports::collect_export(*repo, {id}, true));
    }
    PW_TRY(exports::write_archive(plan, locked_reader(e.ws), e.dest, export_progress(e.job)));
    return json::Value();
  });
}

// The bytes come as a JSON list of numbers and are all checked before the path is accepted or the
// file opened, so one bad element leaves an existing file as it was.
CommandResult save_bytes(Call& c) {
  auto path_text = PW_TRY(c.args.text("path"));
  auto data = PW_TRY(c.args.list("data"));
  std::string bytes;
  bytes.reserve(data.size());
  for (const json::Value& v : data) {
    auto n = v.as_u64();
    // Whole numbers from 0 to 255 pass; 256, -1, 65.0 and text are refused.
    if (!n || v.is_double() || *n > 255)
      return std::unexpected(c.args.invalid("data", "invalid value: " + json::to_text(v) + ", expected u8"));
    bytes.push_back(static_cast<char>(static_cast<unsigned char>(*n)));
  }
  const fs::path path = PW_TRY(picked(c, path_text));
  PW_TRY(write_file(path, bytes));
  return json::Value();
}

}  // namespace

void register_io_commands(CommandTable& table) {
  // on_account supplies the account that these bodies need; save_bytes is added directly because
  // it uses none.
  table.add("import_files", on_account(import_files));
  table.add("export_db_csv", on_account(export_db_csv));
  table.add("export_all", on_account(export_all));
  table.add("export_page", on_account(export_page));
  table.add("save_bytes", save_bytes);
  register_file_job_commands(table);
  pickers::register_picker_commands(table);
  register_staging_commands(table);
}

}  // namespace plumwick::desktop
