/*
 * Runs an update from the command line: it checks the channel, reports what it finds and,
 * depending on the mode, downloads the package and installs it or prints the command to do so.
 * `run_update_mode` drives an `Updater` and passes the downloaded path to `install_downloaded`,
 * which replaces a running AppImage through `replace_appimage`. Exit codes are shared along that
 * path: 0 for success, 2 when the user has to act, 3 for a failure.
 */
#include "engine/update/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "engine/app/data_dir.h"
#include "engine/app/env.h"
#include "engine/update/install_kind.h"

namespace plumwick::update::console {
namespace fs = std::filesystem;
namespace {

std::string sys_error() { return std::strerror(errno); }

Result<void> copy_file_to(const fs::path& from, const fs::path& to, mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return err(from.string() + ": " + sys_error());
  // The file stays private to its owner until the copy is complete, and `O_NOFOLLOW` makes the
  // open fail if a symbolic link sits at the target name.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    // The text is taken before `close`, which may overwrite `errno`.
    auto e = sys_error();
    ::close(in);
    return err(to.string() + ": " + e);
  }
  std::vector<char> buf(1 << 16);
  Result<void> result;
  while (result) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = err(sys_error());
      break;
    }
    if (n == 0) break;
    // `write` may take fewer bytes than offered, so the rest is offered again from `done` on.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        result = err(sys_error());
        break;
      }
      done += w;
    }
  }
  // Set explicitly because the mode given to `open` is narrowed by the umask and ignored for a
  // file that already exists.
  if (result && ::fchmod(out, mode) != 0) result = err(sys_error());
  // The data must reach the disk before the caller renames the file, or a crash could leave the
  // final name on incomplete content.
  if (result && ::fsync(out) != 0) result = err(sys_error());
  ::close(in);
  // A failed close can be a late write error, so it counts, but it does not replace an earlier
  // one.
  if (::close(out) != 0 && result) result = err(sys_error());
  return result;
}

}  // namespace

// Copies beside the target first, "/opt/App.AppImage" by way of "/opt/App.new", because a rename
// within one directory swaps the file in a single step. If the copy fails, the old AppImage is
// untouched.
Result<void> replace_appimage(const fs::path& package, const fs::path& appimage) {
  fs::path next = appimage;
  next.replace_extension("new");
  // A plain program: never setuid or setgid, whatever bits the old file had.
  PW_TRY(copy_file_to(package, next, 0755));
  std::error_code ec;
  fs::rename(next, appimage, ec);
  if (ec) return err(ec.message());
  return {};
}

int install_downloaded(std::string_view kind, const std::string& path, std::ostream& out,
                       const std::optional<std::string>& appimage) {
  if (kind == "appimage") {
    if (!appimage || appimage->empty()) {
      out << "no es un AppImage en marcha\n";
      return 3;
    }
    if (auto r = replace_appimage(path, *appimage); !r) {
      out << "no se pudo sustituir el AppImage: " << r.error().message << "\n";
      return 3;
    }
    out << "instalada en " << *appimage << "\n";
    return 0;
  }
  if (kind == "deb") {
    out << "instálalo con: sudo apt install " << path << "\n";
    return 2;
  }
  if (kind == "rpm") {
    out << "instálalo con: sudo dnf install " << path << "\n";
    return 2;
  }
  out << "paquete «" << kind << "»: instálalo a mano desde " << path << "\n";
  return 2;
}

int run_update_mode(Mode mode) { return run_update_mode(mode, Setup{}); }

int run_update_mode(Mode mode, Setup setup) {
  std::ostream& out = setup.out ? *setup.out : std::cout;
  UpdaterOptions& o = setup.updater;
  if (o.data_dir.empty()) o.data_dir = app::resolve_data_dir();
  if (setup.detect_kind) o.install_kind = detect_install_kind();
  // Copied before `o` is moved into the updater, since the install step below still needs it.
  const std::optional<std::string> kind = o.install_kind;
  out << "Plumwick " << app_version() << " · " << (kind ? *kind : std::string("—")) << "\n";
  o.on_change = [] {};
  auto updater = Updater::create(std::move(o));
  out << "canal " << updater->channel_url() << "\n";

  UpdateState state = updater->check("en");
  if (std::holds_alternative<UpToDate>(state)) {
    out << "al día\n";
    return 0;
  }
  if (const auto* a = std::get_if<Available>(&state)) {
    if (!a->kind) {
      out << "versión " << a->version << " disponible SIN paquete para este equipo: " << a->page.value_or("")
          << "\n";
      return 2;
    }
    out << "versión " << a->version << " disponible: paquete «" << *a->kind << "»\n";
    if (mode == Mode::check) return 0;
  } else {
    out << "fallo: " << diagnostic_text(state) << "\n";
    return 3;
  }

  std::optional<std::string> appimage = setup.appimage;
  if (!appimage) appimage = app::env_text("APPIMAGE");
  int code = 0;
  auto done = updater->download_and_install([&](const std::string& path) -> Result<void> {
    out << "bajado y verificado (firma, tamaño y SHA-256): " << path << "\n";
    // The outcome travels through `code`, because the callback's own result reports success either
    // way. In a mode that just downloads, it stays 0.
    if (mode == Mode::install) code = install_downloaded(*kind, path, out, appimage);
    return {};
  });
  if (!done) {
    out << "fallo al bajar: " << done.error().message << "\n";
    return 3;
  }
  return code;
}

}  // namespace plumwick::update::console
