// The attachment commands: add a file or bytes to a page, store a voice
// note, open an attachment with the system's application, save one where the
// user chose.
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <cstring>
#include <spanstream>
#include <sys/stat.h>

#include "common/base64.h"
#include "crdt/units/text_units.h"
#include "desktop/cmd_files/attachment_lookup.h"
#include "desktop/cmd_files/attachment_types.h"
#include "desktop/cmd_files/bookmark_fetch.h"
#include "desktop/cmd_files/lossy_utf8.h"
#include "engine/media/voice_audio.h"
#include "desktop/lib/account_command.h"
#include "desktop/lib/commands.h"
#include "desktop/pickers/picked_paths.h"
#include "desktop/pickers/pickers.h"
#include "desktop/state/app_state.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {

namespace fs = std::filesystem;

namespace {

// "data": an array of byte values, or the same bytes as standard base64
// text (how the interface sends them).
Result<std::optional<std::vector<std::uint8_t>>> read_bytes(const Args& args, std::string_view key) {
  const json::Value v = args.opt_value(key);
  // No value is not an error here; each command decides. save_voice refuses it, while
  // add_attachment can still use a path.
  if (v.is_null()) return std::optional<std::vector<std::uint8_t>>();
  if (const std::string* text = v.string_ptr()) {
    auto bytes = base64::decode_std(*text);
    if (!bytes) return std::unexpected(args.invalid(key, "not base64 text"));
    return std::optional(std::move(*bytes));
  }
  const json::Array* items = v.as_array();
  if (!items) return std::unexpected(args.invalid(key, "expected a sequence of bytes"));
  std::vector<std::uint8_t> out;
  out.reserve(items->size());
  for (const json::Value& item : *items) {
    auto n = item.as_u64();
    // One bad item refuses the whole list: 255 is accepted and 256 is not, and a number held as a
    // double is refused even when it is whole.
    if (!n || item.is_double() || *n > 255) return std::unexpected(args.invalid(key, "expected a sequence of bytes"));
    out.push_back(static_cast<std::uint8_t>(*n));
  }
  return std::optional(std::move(out));
}

Result<std::vector<std::uint8_t>> read_all(std::ifstream& in, std::string_view path) {
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  std::vector<std::uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return err(fmt::format("no se pudo leer {}", path));
  return out;
}

// A file name on a POSIX system may hold bytes that are not UTF-8, so it goes through lossy_utf8
// before it is used as an attachment's name.
std::string last_component(const fs::path& path) { return lossy_utf8(path.filename().string()); }

json::Value opt_number(std::optional<std::int64_t> v) { return v ? json::Value(*v) : json::Value(); }

// Does nothing for an account without sync.
void wake_sync(const AccountPtr& ws) {
  if (auto sync = ws->sync()) sync->content_added();
}

// Without sync the result is a default one, which is why add_attachment tests its stored callback
// before calling it.
SyncSide::ContentWork content_work(const AccountPtr& ws, const std::string& page) {
  if (auto sync = ws->sync()) return sync->attachment_work(page);
  return {};
}

// Copies a file through a sibling and renames it into place, so a reader
// never sees half a file and a failed copy leaves the old one.
Result<void> copy_replacing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // The part file sits in the target's own folder because a rename cannot cross file systems. For
  // "photo.png" it is ".photo.png.part".
  const fs::path part = to.parent_path() / ("." + to.filename().string() + ".part");
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(part, to, ec);
  if (ec) {
    // The clean-up has its own error code, so the message below still gives the reason the copy or
    // rename failed.
    std::error_code ignored;
    fs::remove(part, ignored);
    return err(fmt::format("no se pudo copiar a {}: {}", to.string(), ec.message()));
  }
  return {};
}

constexpr auto kCopyLifetime = std::chrono::hours(24);

// Copies of opened attachments older than a day go (the application that
// opened them has long read them).
void sweep_open_copies(const fs::path& root) {
  // This code belongs to the listing and ends the sweep when it fails. Each entry gets its own, so
  // one folder that cannot be read or removed does not stop the rest.
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    // is_directory follows links, so links are excluded separately. Loose files directly in the
    // root are left alone.
    if (!it->is_directory(e) || it->is_symlink(e)) continue;
    // The folder's time counts, not the file's; open_attachment renews it at each opening.
    const auto when = fs::last_write_time(it->path(), e);
    if (!e && now - when > kCopyLifetime) fs::remove_all(it->path(), e);
  }
}

std::string copy_name(std::string_view name) {
  std::string file = pickers::attachment_file_name(name);
  // Joined to a folder, "." or ".." would mean the folder itself or its parent instead of a file
  // in it, and a blank name would be no usable file name.
  if (utf::trim_white_space(file).empty() || file == "." || file == "..") return "file";
  return file;
}

}  // namespace

// The commands here work in two steps: the outer function reads the arguments and returns a body,
// and the body then runs with the account's workspace. A bad argument therefore ends the command
// before its body exists.
void register_attachment_commands(CommandTable& t) {
  t.add("add_attachment", on_account([](Call& c) -> Result<AccountBody> {
    const std::string page = PW_TRY(c.args.text("page"));
    const auto path = PW_TRY(c.args.opt_text("path"));
    auto data = PW_TRY(read_bytes(c.args, "data"));
    const auto given_name = PW_TRY(c.args.opt_text("name"));
    const auto given_mime = PW_TRY(c.args.opt_text("mime"));
    return AccountBody([&c, page, path, data = std::move(data), given_name,
                        given_mime](const AccountPtr& ws) mutable -> CommandResult {
      // A picked file is streamed into the store; only an image is read whole
      // first, for its size in pixels.
      std::vector<std::uint8_t> content;
      std::ifstream file_in;
      std::string name;
      // A path wins when both a path and data are given.
      if (path) {
        // The path has to be accepted by the picked paths first; a refusal ends the command before
        // the file is examined or opened.
        const fs::path file = PW_TRY(c.st.picked_paths().accept(*path));
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) return err(fmt::format("no es un fichero: {}", file.string()));
        file_in.open(file, std::ios::binary);
        if (!file_in) return err(fmt::format("no se pudo leer {}: {}", file.string(), std::strerror(errno)));
        name = given_name ? *given_name : last_component(file);
        if (name.empty()) name = "file";
      } else if (data) {
        content = std::move(*data);
        name = given_name.value_or("file");
      } else {
        return err("nothing to add");
      }
      // An empty type counts as none. The extension is taken from the chosen name, so a file
      // "scan.bin" added under the name "scan.png" is typed by ".png".
      const std::string mime = given_mime && !given_mime->empty() ? *given_mime : mime_from_extension(name);
      std::optional<std::pair<std::int64_t, std::int64_t>> dims;
      if (mime.starts_with("image/")) {
        if (path) content = PW_TRY(read_all(file_in, *path));
        dims = image_dimensions(content);
      }
      // Reads straight from content's buffer without copying it, so content must stay unchanged
      // until the attachment has been added.
      std::ispanstream in_memory(std::span<char>(reinterpret_cast<char*>(content.data()), content.size()));
      // A picked image has already been read to its end, so it must come from memory, as data
      // does. A picked PDF, for example, is still unread and is streamed from the file.
      std::istream& source = path && !mime.starts_with("image/") ? static_cast<std::istream&>(file_in) : in_memory;
      // The upload's blob MACs come from this same read of the content.
      const SyncSide::ContentWork work = content_work(ws, page);
      auto added = PW_TRY(ws->with_repo([&](repo::Repo& repo) {
        return repo::add_attachment(repo, page, name, mime, source, dims ? std::optional(dims->first) : std::nullopt,
                                    dims ? std::optional(dims->second) : std::nullopt, work.sinks);
      }));
      // Two results are nested: PW_TRY above handles a failure of with_repo, and this line a
      // failure of add_attachment, passing on its message.
      if (!added) return std::unexpected(Error(added.error().message));
      // Runs after the content is in the store and its digest is known, and before sync is told
      // about the new content.
      if (work.stored) work.stored(added->second.sha256);
      wake_sync(ws);
      const auto& [id, rec] = *added;
      json::Object out;
      out.insert("id", json::Value(id));
      out.insert("page", json::Value(page));
      out.insert("name", json::Value(rec.name));
      out.insert("mime", json::Value(rec.mime));
      out.insert("size", json::Value(rec.size));
      out.insert("w", opt_number(rec.w));
      out.insert("h", opt_number(rec.h));
      out.insert("local", json::Value(true));
      return json::Value(std::move(out));
    });
  }));

  t.add("save_voice", on_account([](Call& c) -> Result<AccountBody> {
    const std::string page = PW_TRY(c.args.text("page"));
    auto data = PW_TRY(read_bytes(c.args, "data"));
    if (!data) return std::unexpected(c.args.invalid("data", "command save_voice missing required key data"));
    const std::string mime = PW_TRY(c.args.text("mime"));
    const std::string given = PW_TRY(c.args.text("name"));
    // The type and extension used from here on come from the sniffed audio, not directly from the
    // caller's "mime".
    media::VoiceAudio audio = PW_TRY(media::audio_sniff(std::move(*data), mime));
    return AccountBody([page, given, audio = std::move(audio)](const AccountPtr& ws) mutable -> CommandResult {
      std::string base(utf::trim_white_space(given));
      if (base.empty()) base = "Voice note";
      // With the extension "ogg", the name " Memo " becomes "Memo.ogg" and a blank one "Voice
      // note.ogg".
      const std::string name = base + "." + audio.ext;
      std::ispanstream source(std::span<char>(reinterpret_cast<char*>(audio.data.data()), audio.data.size()));
      auto added = PW_TRY(ws->with_repo([&](repo::Repo& repo) {
        return repo::add_attachment(repo, page, name, audio.mime, source, std::nullopt, std::nullopt);
      }));
      if (!added) return std::unexpected(Error(added.error().message));
      wake_sync(ws);
      json::Object out;
      out.insert("att", json::Value(added->first));
      // Null when the duration could not be determined.
      out.insert("durationMs", audio.duration_ms ? json::Value(*audio.duration_ms) : json::Value());
      out.insert("mime", json::Value(audio.mime));
      return json::Value(std::move(out));
    });
  }));

  t.add("open_attachment", on_account([](Call& c) -> Result<AccountBody> {
    std::string page = PW_TRY(c.args.text("page"));
    std::string att = PW_TRY(c.args.text("att"));
    const bool confirmed = PW_TRY(c.args.opt_boolean("confirmed")).value_or(false);
    return AccountBody([&c, page = std::move(page), att = std::move(att),
                        confirmed](const AccountPtr& ws) -> CommandResult {
      // This has to come first, since the checks below need the name, the type and who added the
      // file. It may download the content, even for a file that is then refused.
      const LocatedAttachment found = PW_TRY(locate_attachment(*ws, page, att));
      // The system's handler would run a program or a script, not show it.
      if (is_executable_attachment(found.name, found.mime))
        return err_code("executable", fmt::format("not opened: {} could run as a program", copy_name(found.name)));
      // A file someone else put on the page opens only once the user said so.
      if (!found.added_here && !confirmed)
        return err_code("confirm_open", fmt::format("confirm opening {}", copy_name(found.name)));
      ShellHost* shell = c.st.shell();
      if (!shell) return err_code("no_window", "no window to open it from");

      std::error_code ec;
      const fs::path root = fs::temp_directory_path(ec) / "plumwick-open";
      if (ec) return err(ec.message());
      fs::create_directories(root, ec);
      if (ec) return err(fmt::format("no se pudo crear {}: {}", root.string(), ec.message()));
      ::chmod(root.c_str(), 0700);
      // Sweeping before the folder is made means an expired copy of this same attachment is
      // removed and then written afresh below.
      sweep_open_copies(root);
      // The id becomes a folder name only in its UUID form; any other id
      // (from a document others write) is stood in for by the content digest,
      // which the store already checked.
      const fs::path folder = root / (is_uuid_text(att) ? att : found.sha256);
      fs::create_directories(folder, ec);
      if (ec) return err(fmt::format("no se pudo crear {}: {}", folder.string(), ec.message()));
      // The application gets a copy, so changes it saves do not reach the stored file. A folder
      // for each attachment keeps equal file names apart.
      const fs::path copy = folder / copy_name(found.name);
      PW_TRY(copy_replacing(found.file, copy));
      // Restarts the day that sweep_open_copies measures. A failure here does not stop the
      // opening.
      fs::last_write_time(folder, fs::file_time_type::clock::now(), ec);
      PW_TRY(shell->open_path(copy));
      return json::Value();
    });
  }));

  t.add("save_attachment_as", on_account([](Call& c) -> Result<AccountBody> {
    std::string page = PW_TRY(c.args.text("page"));
    std::string att = PW_TRY(c.args.text("att"));
    std::string dest = PW_TRY(c.args.text("dest"));
    return AccountBody([&c, page = std::move(page), att = std::move(att),
                        dest = std::move(dest)](const AccountPtr& ws) -> CommandResult {
      const LocatedAttachment found = PW_TRY(locate_attachment(*ws, page, att));
      const fs::path target = PW_TRY(c.st.picked_paths().accept(dest));
      // An existing file at the target is replaced, and it stays as it was if the copy fails.
      PW_TRY(copy_replacing(found.file, target));
      return json::Value();
    });
  }));

  register_bookmark_commands(t);
}

}  // namespace plumwick::desktop
