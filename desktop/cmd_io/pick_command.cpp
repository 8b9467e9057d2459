/*
 * Turns a request from the interface into a native dialog and the dialog's answer into a list of
 * picked paths. The command handler reads the request, adds the starting folder and hands the
 * dialog to the shell with a callback. That callback runs later and owns what it needs, apart from
 * the AppState, which must outlive the dialog. Each path through the handler and the callback
 * answers through the Responder, as a deferred command has no return value to do it.
 */
#include "desktop/cmd_io/pick_command.h"

#include <memory>

#include "desktop/lib/command_table.h"
#include "desktop/pickers/picked_paths.h"
#include "desktop/pickers/pickers.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"

namespace plumwick::desktop::pickers {

namespace fs = std::filesystem;

namespace {

// Unlike an optional field, a required one that is null counts as present and fails as a wrong
// type.
Result<std::string> required_text(const json::Value& req, std::string_view key) {
  const json::Value* v = req.find(key);
  if (!v) return err("missing field `" + std::string(key) + "`");
  if (!v->is_string()) return err("invalid type for `" + std::string(key) + "`, expected a string");
  return *v->string_ptr();
}

// Absent and null are both none.
const json::Value* optional_field(const json::Value& req, std::string_view key) {
  const json::Value* v = req.find(key);
  return v && !v->is_null() ? v : nullptr;
}

}  // namespace

Result<PickRequest> read_pick_request(const json::Value& req) {
  if (!req.is_object()) return err("invalid type, expected a map");
  PickRequest out;
  // Fields are read in a fixed order and the first bad one ends the reading, so that order decides
  // which error the interface sees.
  const std::string kind = PW_TRY(required_text(req, "kind"));
  out.purpose = PW_TRY(required_text(req, "purpose"));
  out.dialog.title = PW_TRY(required_text(req, "title"));
  std::optional<std::string> filter_name;
  if (const json::Value* v = optional_field(req, "filterName")) {
    if (!v->is_string()) return err("invalid type for `filterName`, expected a string");
    filter_name = *v->string_ptr();
  }
  std::vector<std::string> extensions;
  if (const json::Value* v = optional_field(req, "extensions")) {
    if (!v->is_array()) return err("invalid type for `extensions`, expected a sequence");
    for (const json::Value& e : *v->as_array()) {
      if (!e.is_string()) return err("invalid type for `extensions`, expected a string");
      extensions.push_back(*e.string_ptr());
    }
  }
  bool multiple = false;
  if (const json::Value* v = optional_field(req, "multiple")) {
    // This tests whether the value is a boolean at all, not whether it is true; an explicit false
    // passes and is read on the next line.
    if (!v->as_bool()) return err("invalid type for `multiple`, expected a boolean");
    multiple = *v->as_bool();
  }
  if (const json::Value* v = optional_field(req, "name")) {
    if (!v->is_string()) return err("invalid type for `name`, expected a string");
    out.dialog.default_name = *v->string_ptr();
  }
  // "multiple" matters only for the open dialog; with "save" or "folder" it is checked for its
  // type and then has no effect.
  if (kind == "save")
    out.dialog.kind = FileDialog::Kind::save_file;
  else if (kind == "folder")
    out.dialog.kind = FileDialog::Kind::open_folder;
  else
    out.dialog.kind = multiple ? FileDialog::Kind::open_files : FileDialog::Kind::open_file;
  if (filter_name && !extensions.empty()) out.dialog.filters.emplace_back(*filter_name, std::move(extensions));
  return out;
}

std::vector<fs::path> dialog_answer(FileDialog::Kind kind, std::vector<fs::path> paths) {
  // If a save dialog answers with three paths, the first is kept; an empty answer stays empty.
  if (kind != FileDialog::Kind::open_files && paths.size() > 1) paths.resize(1);
  return paths;
}

void register_picker_commands(CommandTable& table) {
  // The dialog answers later on the shell's own loop: neither this task nor
  // the window waits for it.
  table.add_deferred("pick_paths", [](Call& c, Responder responder) {
    auto value = c.args.value("req");
    if (!value) return responder.reject(value.error());
    auto req = read_pick_request(*value);
    if (!req) return responder.reject(c.args.invalid("req", req.error().message));
    ShellHost* shell = c.st.shell();
    if (!shell) return responder.reject(Error("no_window", "no hay ventana"));
    const Pickers where{c.st.env().data_dir(), xdg_known_folders()};
    FileDialog dialog = std::move(req->dialog);
    dialog.start = last_dir(where, req->purpose);
    // Copied out first, because the dialog is moved away in the call that also builds the
    // callback.
    const FileDialog::Kind kind = dialog.kind;
    // Shared so that copies of the callback still answer the same request.
    auto answer = std::make_shared<Responder>(std::move(responder));
    // The callback takes this pointer and not c, since the handler may have returned long before
    // the dialog is answered.
    AppState* st = &c.st;
    shell->pick_paths(std::move(dialog), [st, where, kind, purpose = req->purpose,
                                          answer](Result<std::vector<fs::path>> picked) {
      if (!picked) return answer->reject(picked.error());
      std::vector<fs::path> paths = dialog_answer(kind, std::move(*picked));
      // The empty check covers a cancelled dialog, which has no front path and must leave the
      // remembered folder alone.
      if (purpose == "attach" && !paths.empty()) save_last_dir(where, paths.front());
      // The paths are remembered before the answer goes out, so a command that the interface sends
      // on receiving them finds them accepted.
      st->picked_paths().remember(paths);
      json::Array out;
      for (const fs::path& p : paths) out.push_back(p.string());
      answer->resolve(json::Value(std::move(out)));
    });
  });
}

}  // namespace plumwick::desktop::pickers
