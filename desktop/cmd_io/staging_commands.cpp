/*
 * Gives a browser tab file transfer through folders under the data directory, with file content
 * passing as base64 text. For an upload the handlers run in the order create, write, pick; for an
 * export, stage_export makes the folder and the path, another command writes there, and the tab
 * then reads and removes. The handlers share no object: the id sent with each call ties the steps
 * together, and the picked paths let other commands use the files.
 */
#include "desktop/cmd_io/staging_commands.h"

#include "common/base64.h"
#include "desktop/lib/command_table.h"
#include "desktop/pickers/picked_paths.h"
#include "desktop/pickers/staging.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"

namespace plumwick::desktop {

namespace fs = std::filesystem;

namespace {

pickers::Staging staging(Call& c) { return pickers::Staging(c.st.env().data_dir()); }

CommandResult stage_create(Call& c) {
  const std::string id = PW_TRY(staging(c).create());
  return json::Value(json::Object{{"id", id}});
}

CommandResult stage_write(Call& c) {
  auto id = PW_TRY(c.args.text("id"));
  auto name = PW_TRY(c.args.text("name"));
  auto offset = PW_TRY(c.args.u64("offset"));
  auto data = PW_TRY(c.args.text("data"));
  const auto bytes = base64::decode_std(data);
  // Text that does not decode is refused before the staged file is touched.
  if (!bytes) return std::unexpected(c.args.invalid("data", "expected standard base64"));
  PW_TRY(staging(c).write(id, name, offset, *bytes));
  return json::Value();
}

CommandResult stage_pick(Call& c) {
  auto id = PW_TRY(c.args.text("id"));
  auto names = PW_TRY(c.args.text_list("names"));
  const pickers::Staging s = staging(c);
  // Paths are gathered first and remembered together, so one absent name among several leaves none
  // of them picked by this call.
  std::vector<fs::path> paths;
  for (const std::string& name : names) {
    fs::path p = PW_TRY(s.path(id, name));
    std::error_code ec;
    // The status is that of the entry itself; a link is not followed to its target.
    if (!fs::exists(fs::symlink_status(p, ec))) return err_code("not_found", "no está en la carpeta de paso: " + name);
    paths.push_back(std::move(p));
  }
  c.st.picked_paths().remember(paths);
  json::Array out;
  for (const fs::path& p : paths) out.push_back(p.string());
  return json::Value(std::move(out));
}

CommandResult stage_export(Call& c) {
  auto name = PW_TRY(c.args.text("name"));
  // Tested before create(), so a name with a slash leaves no empty folder behind.
  if (name.find('/') != std::string::npos) return std::unexpected(c.args.invalid("name", "expected a file name"));
  const pickers::Staging s = staging(c);
  const std::string id = PW_TRY(s.create());
  auto path = s.path(id, name);
  if (!path) {
    (void)s.remove(id);
    return std::unexpected(path.error());
  }
  // Remembered before the file exists, so that an export command will accept it as its
  // destination.
  c.st.picked_paths().remember({*path});
  return json::Value(json::Object{{"id", id}, {"path", path->string()}});
}

CommandResult stage_read(Call& c) {
  auto id = PW_TRY(c.args.text("id"));
  auto name = PW_TRY(c.args.text("name"));
  auto offset = PW_TRY(c.args.u64("offset"));
  auto length = PW_TRY(c.args.opt_u64("length")).value_or(pickers::kStagingChunkBytes);
  // The limit is applied in 64 bits before the cast, so a huge length becomes one full chunk and
  // is not cut by a narrower size_t. An absent length also asks for a full chunk.
  const auto chunk = PW_TRY(staging(c).read(id, name, offset, static_cast<std::size_t>(
                                                std::min<std::uint64_t>(length, pickers::kStagingChunkBytes))));
  return json::Value(json::Object{{"data", base64::encode_std(std::string_view(chunk.bytes))}, {"size", chunk.size}});
}

CommandResult stage_remove(Call& c) {
  auto id = PW_TRY(c.args.text("id"));
  PW_TRY(staging(c).remove(id));
  return json::Value();
}

}  // namespace

void register_staging_commands(CommandTable& table) {
  table.add("stage_create", stage_create);
  table.add("stage_write", stage_write);
  table.add("stage_pick", stage_pick);
  table.add("stage_export", stage_export);
  table.add("stage_read", stage_read);
  table.add("stage_remove", stage_remove);
}

}  // namespace plumwick::desktop
