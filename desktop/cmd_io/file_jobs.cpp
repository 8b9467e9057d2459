/*
 * Keeps a process-wide table of running jobs, so that a command knowing only an id can cancel work
 * started by another. start_file_job enters the job and hands out its shared pointer; the table
 * holds a plain pointer, which the destructor takes out again. Cancelling only sets a flag, which
 * the working code has to poll.
 */
#include "desktop/cmd_io/file_jobs.h"

#include <map>

#include "crdt/json/json.h"
#include "desktop/lib/command_table.h"
#include "desktop/state/app_state.h"

namespace plumwick::desktop {

namespace {

constexpr auto kEventGap = std::chrono::milliseconds(100);

struct Running {
  // Guards the map and the counter, and keeps a listed job alive while cancel_file_job uses its
  // pointer, since the destructor needs this lock too.
  std::mutex mu;
  std::map<std::string, FileJob*, std::less<>> jobs;
  std::uint64_t next = 0;
};

Running& running() {
  static Running r;
  return r;
}

}  // namespace

FileJob::FileJob(AppState& st, std::string id, std::string kind)
    : st_(st), id_(std::move(id)), kind_(std::move(kind)) {}

FileJob::~FileJob() {
  Running& r = running();
  std::lock_guard lock(r.mu);
  auto it = r.jobs.find(id_);
  // The pointer is compared as well as the id, so a FileJob built outside start_file_job cannot
  // remove another job's entry.
  if (it != r.jobs.end() && it->second == this) r.jobs.erase(it);
}

void FileJob::progress(std::string_view phase, std::size_t done, std::optional<std::size_t> total, bool last) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    // Steps at 0, 40 and 100 ms send the first and the third. A dropped step is not kept for
    // later, so the closing step needs `last`.
    if (!last && sent_ && now - *sent_ < kEventGap) return;
    sent_ = now;
  }
  // The event is built and sent after mu_ is released, so a slow receiver does not hold up other
  // steps on the lock.
  json::Object payload;
  payload.insert("job", id_);
  payload.insert("kind", kind_);
  payload.insert("phase", std::string(phase));
  payload.insert("done", static_cast<std::uint64_t>(done));
  payload.insert("total", total ? json::Value(static_cast<std::uint64_t>(*total)) : json::Value());
  st_.emit("file_job", json::Value(std::move(payload)));
}

Result<std::shared_ptr<FileJob>> start_file_job(AppState& st, const std::optional<std::string>& id, std::string kind) {
  Running& r = running();
  std::lock_guard lock(r.mu);
  std::string name = id ? *id : "job-" + std::to_string(++r.next);
  // Checked before the FileJob is made: its destructor locks r.mu, which is already held here, so
  // a job dropped in this scope would lock it twice.
  if (r.jobs.contains(name)) return err("job already running " + name);
  auto job = std::make_shared<FileJob>(st, name, std::move(kind));
  r.jobs.emplace(std::move(name), job.get());
  return job;
}

bool cancel_file_job(std::string_view id) {
  Running& r = running();
  std::lock_guard lock(r.mu);
  auto it = r.jobs.find(id);
  if (it == r.jobs.end()) return false;
  it->second->cancel();
  return true;
}

void register_file_job_commands(CommandTable& table) {
  table.add("cancel_file_job", [](Call& c) -> CommandResult {
    auto id = PW_TRY(c.args.text("job"));
    return json::Value(cancel_file_job(id));
  });
}

}  // namespace plumwick::desktop
