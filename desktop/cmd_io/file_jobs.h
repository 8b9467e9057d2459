// Long imports and exports as jobs the interface can follow and cancel.
//
// A job has an id (the interface's own "job" argument, else one made here),
// a kind ("import" or "export") and a cancel flag. While it runs it sends
// the event "file_job" {"job", "kind", "phase", "done", "total"} ("total"
// null when unknown) at most every 100 ms, and always for its first and
// its last step; the command's own answer tells that it ended. The command
// `cancel_file_job` {"job"} sets the flag (true when such a job runs); the
// import or export stops at its next step and says so.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace plumwick::desktop {

class AppState;
class CommandTable;

class FileJob {
 public:
  FileJob(AppState& st, std::string id, std::string kind);
  ~FileJob();  // leaves the table of running jobs
  FileJob(const FileJob&) = delete;
  FileJob& operator=(const FileJob&) = delete;

  const std::string& id() const { return id_; }
  bool cancelled() const { return cancelled_.load(); }
  void cancel() { cancelled_.store(true); }
  // One step done; sent as an event unless one went out less than 100 ms
  // ago (`last` forces it).
  void progress(std::string_view phase, std::size_t done, std::optional<std::size_t> total, bool last = false);

 private:
  AppState& st_;
  std::string id_;
  std::string kind_;
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> sent_;
};

// Starts a job: "job already running ID" when one with that id runs. The
// job leaves the table when the returned pointer goes.
Result<std::shared_ptr<FileJob>> start_file_job(AppState& st, const std::optional<std::string>& id,
                                                std::string kind);
// Sets the cancel flag of the running job; false when there is none.
bool cancel_file_job(std::string_view id);

void register_file_job_commands(CommandTable& table);

}  // namespace plumwick::desktop
