/*
 * Finds the suite's shared folder from the environment and writes, reads and lists the manifests
 * in it. Publishing goes from build_manifest() through publish_manifest() to write_manifest(),
 * which puts the file in place by a rename. Discovery goes the other way: installed_apps() passes
 * each candidate file to read_manifest(), drops what is refused and sorts the rest. Nothing is
 * cached, so each call sees the environment and the folder as they are at that moment.
 */
#include "link/manifest.h"

#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "crdt/json/json_record.h"
#include "crdt/units/text_units.h"
#include "link/private_file.h"
#include "link/suite_apps.h"

namespace plumwick::link {

namespace fs = std::filesystem;

namespace {

// Keeps a variable set to the empty text apart from an unset one; env_dir() is the variant that
// treats both as unset.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// A folder variable; an empty value counts as unset (it would name the
// working folder).
std::optional<std::string> env_dir(const char* name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Every byte sequence that is not UTF-8 becomes U+FFFD.
std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the sequence it read and makes c negative when that was ill-formed. The
    // bytes "a", 0xFF, "b" thus come out as "a", U+FFFD, "b", five bytes in all.
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) out += "\xEF\xBF\xBD";
    else out.append(s.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}



LinkResult<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(LinkError::from_errno());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(LinkError::from_errno());
  return text;
}

Result<Manifest> manifest_from(const json::Node& root) {
  // A repeated key is refused here, before any field is read, so no choice between two values has
  // to be made.
  if (auto* repeats = root.repeats(); repeats && !repeats->empty())
    return std::unexpected(root.fault("duplicate field `" + repeats->front().first + "`"));
  // The count matches the nine fields read below. Unlike the readers in message.cpp, this one does
  // not call deny_unknown().
  json::Record r(root, "Manifest", 9);
  Manifest m;
  m.v = r.req<std::uint32_t>("v");
  m.app = r.req<std::string>("app");
  m.version = r.req<std::string>("version");
  m.actions = r.opt<std::vector<std::string>>("actions").value_or(std::vector<std::string>{});
  m.dbus = r.opt<std::string>("dbus");
  m.pipe = r.opt<std::string>("pipe");
  m.exe = r.req<std::string>("exe");
  // manifest_text() leaves out an empty argument list, so an absent one has to read back as empty.
  m.args = r.opt<std::vector<std::string>>("args").value_or(std::vector<std::string>{});
  m.scheme = r.opt<std::string>("scheme");
  PW_TRY(r.finish());
  return m;
}

}  // namespace

std::optional<fs::path> link_dir() {
  if (auto dir = env_dir("QUORVEX_LINK_DIR")) return fs::path(*dir);
  if (auto local = env_dir("LOCALAPPDATA")) return fs::path(*local) / "QuorvexSystems";
  // A relative XDG_DATA_HOME is passed over: with "data" there and HOME=/home/u, the folder lies
  // under /home/u/.local/share.
  if (auto xdg = env_dir("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
    return fs::path(*xdg) / "QuorvexSystems";
  if (auto home = env_dir("HOME")) return fs::path(*home) / ".local" / "share" / "QuorvexSystems";
  return std::nullopt;
}

std::optional<fs::path> apps_dir() {
  auto dir = link_dir();
  if (!dir) return std::nullopt;
  return *dir / "apps";
}

LinkResult<Manifest> build_manifest(std::string_view id, std::string_view version,
                                    const std::vector<std::string>& actions) {
  const SuiteApp* row = suite_app_by_id(id);
  if (!row) return fail(LinkError::unknown_app(std::string(id)));
  // The first action that the table row does not serve ends the build, so a manifest made here
  // never announces more than the row allows.
  for (const std::string& action : actions)
    if (!row->serves(action)) return fail(LinkError::not_served(action));
  Manifest m;
  m.app = std::string(row->id);
  m.version = std::string(version);
  m.actions = actions;
  m.pipe = "quorvex-" + m.app;
  if (row->scheme) m.scheme = std::string(*row->scheme);
  auto flatpak = env("FLATPAK_ID");
  // All three conditions must hold; otherwise the choice falls through to APPIMAGE and then to the
  // running program. The arguments set here also matter to process_image_path() in caller.cpp,
  // which passes over manifests that have any, since the process it sees is not the launcher.
  if (flatpak && utf::is_valid(*flatpak) && row->flatpak_id) {
    m.exe = "/usr/bin/flatpak";
    m.args = {"run", *flatpak};
  } else if (auto appimage = env("APPIMAGE")) {
    // Inside an AppImage, /proc/self/exe points into a mount that goes away when the program ends.
    // APPIMAGE names the image file itself, which can be started again later.
    m.exe = valid_utf8(*appimage);
  } else {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(LinkError::from_io(ec));
    m.exe = valid_utf8(self.string());
  }
  return m;
}

// Absent optional fields and empty arguments are left out rather than written as null, while
// "actions" is written even when empty. manifest_from() turns each absence back into the same
// value.
std::string manifest_text(const Manifest& m) {
  json::Object o;
  o.insert("v", m.v);
  o.insert("app", m.app);
  o.insert("version", m.version);
  json::Array actions(m.actions.begin(), m.actions.end());
  o.insert("actions", std::move(actions));
  if (m.dbus) o.insert("dbus", *m.dbus);
  if (m.pipe) o.insert("pipe", *m.pipe);
  o.insert("exe", m.exe);
  if (!m.args.empty()) o.insert("args", json::Array(m.args.begin(), m.args.end()));
  if (m.scheme) o.insert("scheme", *m.scheme);
  return json::to_pretty_text(json::Value(std::move(o)));
}

LinkResult<fs::path> write_manifest(const Manifest& m, const fs::path& folder) {
  // Private to the user: the applications that read it run as the same user.
  PW_TRY(make_private_dir(folder));
  const fs::path final_path = folder / (m.app + ".json");
  // The leading dot makes installed_apps() skip a half-written file, and the process id keeps two
  // writers off the same name: ".abc.json.42" for app "abc" in process 42. It lies in the target
  // folder because a rename cannot cross file systems.
  const fs::path temp = folder / ("." + m.app + ".json." + std::to_string(::getpid()));
  PW_TRY(write_private_file(temp, manifest_text(m)));
  std::error_code ec;
  fs::rename(temp, final_path, ec);
  if (ec) return fail(LinkError::from_io(ec));
  return final_path;
}

LinkResult<fs::path> publish_manifest(const Manifest& m) {
  auto folder = apps_dir();
  if (!folder) return fail(LinkError::io("sin carpeta de datos"));
  return write_manifest(m, *folder);
}

LinkResult<Manifest> read_manifest(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return fail(std::move(text).error());
  // The limit is inclusive: 65,536 bytes pass and 65,537 are refused, before any parsing.
  if (text->size() > kMaxManifestBytes) return fail(LinkError::too_big(text->size()));
  auto m = json::read_text(*text, manifest_from);
  if (!m) return fail(LinkError::bad_json(m.error().message));
  if (m->v != 1) return fail(LinkError::unsupported_version(m->v));
  const SuiteApp* row = suite_app_by_id(m->app);
  if (!row) return fail(LinkError::unknown_app(m->app));
  // "abc.json" must hold the manifest of "abc". Two files of one folder therefore cannot both
  // stand for the same application in installed_apps().
  if (path.stem().string() != row->id) return fail(LinkError::bad_json("el nombre del fichero no es el de la app"));
  return std::move(*m);
}

std::vector<Manifest> installed_apps(const fs::path& folder) {
  std::vector<Manifest> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return found;
  // On a fault increment() also turns the iterator into the end iterator, so a listing that breaks
  // off still returns the manifests found up to there.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    // extension() leaves a leading dot alone: ".json" has none.
    if (path.extension() != ".json" || name.starts_with(".")) continue;
    auto m = read_manifest(path);
    if (!m) continue;
    std::error_code st;
    // Leaves out a manifest whose program has been removed. status() follows symbolic links, so a
    // link to a program file counts, while a folder does not. For a Flatpak manifest this tests
    // the launcher, not the application behind it.
    if (!fs::is_regular_file(fs::status(m->exe, st)) || st) continue;
    found.push_back(std::move(*m));
  }
  // A folder is listed in no particular order. Sorting by table position gives callers a fixed
  // one, which process_image_path() relies on when it takes the first match.
  std::stable_sort(found.begin(), found.end(), [](const Manifest& a, const Manifest& b) {
    return suite_app_index(a.app).value_or(99) < suite_app_index(b.app).value_or(99);
  });
  return found;
}

std::optional<Manifest> installed_for(std::string_view id) {
  auto folder = apps_dir();
  if (!folder) return std::nullopt;
  for (Manifest& m : installed_apps(*folder))
    if (m.app == id) return std::move(m);
  return std::nullopt;
}

}  // namespace plumwick::link
