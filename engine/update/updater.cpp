/*
 * Turns the feed's answer into one UpdateState per check and, when it offers a newer version,
 * keeps the manifest a later download reads. A download streams the package to disk while counting
 * and hashing it, and publishes Ready only once both match the signed values. The download mutex
 * spans a whole download and is taken before the short-held state and manifest mutexes.
 */
#include "engine/update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fd.h"
#include "engine/app/data_dir.h"
#include "engine/crypto/primitives.h"
#include "engine/db/version.h"

namespace plumwick::update {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int e) { return std::strerror(e); }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// write may accept fewer bytes than asked, so the loop goes on with the rest: of 1000 bytes with
// 600 written, the next call gets 400. An interrupted call is simply repeated.
Result<void> write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string download_file_name(std::string_view url) {
  // The query is cut first, so a "/" inside it never picks the name.
  if (auto q = url.find('?'); q != std::string_view::npos) url = url.substr(0, q);
  if (auto slash = url.rfind('/'); slash != std::string_view::npos) url.remove_prefix(slash + 1);
  std::string name;
  for (char c : url) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    name += keep ? c : '_';
  }
  if (name.empty() || name == "." || name == "..") name = "package";
  return name;
}

Updater::Updater(UpdaterOptions o)
    : data_dir_(std::move(o.data_dir)),
      version_(std::move(o.version)),
      install_kind_(std::move(o.install_kind)),
      on_change_(std::move(o.on_change)),
      http_(o.http ? std::move(o.http) : curl_http_client()),
      keys_(std::move(o.trusted_keys)),
      feed_address_(o.feed_address ? std::move(*o.feed_address) : feed_url()) {
  // Keys passed in the options replace the built-in one instead of joining it.
  if (keys_.empty()) keys_.push_back(builtin_feed_key());
}

std::shared_ptr<Updater> Updater::create(fs::path data_dir, std::string version,
                                         std::optional<std::string> install_kind, std::function<void()> on_change) {
  UpdaterOptions o;
  o.data_dir = std::move(data_dir);
  o.version = std::move(version);
  o.install_kind = std::move(install_kind);
  o.on_change = std::move(on_change);
  return create(std::move(o));
}

std::shared_ptr<Updater> Updater::create(UpdaterOptions options) {
  return std::make_shared<Updater>(std::move(options));
}

UpdateState Updater::state() const {
  std::lock_guard lock(state_mu_);
  return state_;
}

void Updater::set_state(UpdateState state) {
  {
    std::lock_guard lock(state_mu_);
    state_ = std::move(state);
  }
  // The lock is already released here, so the hook can call state() without deadlocking on the
  // non-recursive mutex.
  if (on_change_) on_change_();
}

std::optional<UpdateManifest> Updater::latest_manifest() const {
  std::lock_guard lock(manifest_mu_);
  return manifest_;
}

UpdateState Updater::check(std::string_view lang) {
  UpdateState result;
  if (install_kind_ == "msix") {
    result = UpToDate{app::unix_now_ms()};
  } else {
    set_state(Checking{});
    std::vector<std::uint8_t> body;
    HttpGet req{feed_address_, "Plumwick/" + version_, std::chrono::seconds(20)};
    auto fetched = http_->get(req, [&](std::span<const std::uint8_t> chunk) -> Result<void> {
      // Bounded while reading: a body past the cap is refused by verify_feed
      // anyway, so there is no need to hold more than one byte beyond it.
      const std::size_t room = kMaxFeedBytes + 1 - std::min(body.size(), kMaxFeedBytes + 1);
      // With the body at the cap, room is 1, and one byte later it is 0: further chunks are
      // dropped while the request runs on. The min in room keeps the unsigned subtraction from
      // wrapping.
      body.insert(body.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min(room, chunk.size())));
      return {};
    });
    Result<UpdateManifest> manifest =
        fetched ? verify_feed(body, feed_address_, keys_) : std::unexpected(fetched.error());
    if (!manifest) {
      result = Failed{manifest.error().message};
    } else {
      // Only a newer version is kept for a download: a validly signed but
      // older feed (replayed, or a rollback) leaves nothing to install.
      const bool newer = version::compare(manifest->version, version_) == std::strong_ordering::greater;
      if (newer) {
        auto pkg = package_for(*manifest, install_kind_);
        Available a;
        a.version = manifest->version;
        a.notes = notes_for(*manifest, lang);
        // With no package for this install kind the version is still offered, with its notes and
        // page but without kind and size being filled in.
        if (pkg) {
          a.kind = install_kind_;
          a.size = pkg->download.size;
        }
        a.page = manifest->page;
        result = std::move(a);
      } else {
        result = UpToDate{app::unix_now_ms()};
      }
      // Stored before set_state below announces the result, so the manifest is in place when the
      // hook runs. The lock ends with this block.
      std::lock_guard lock(manifest_mu_);
      manifest_ = newer ? std::optional<UpdateManifest>(std::move(*manifest)) : std::nullopt;
    }
  }
  set_state(result);
  return result;
}

Result<std::string> Updater::download() {
  std::lock_guard lock(download_mu_);
  return download_locked();
}

Result<void> Updater::download_and_install(const std::function<Result<void>(const std::string&)>& install) {
  std::lock_guard lock(download_mu_);
  // Only what the last check offered is installed; a failed download offers
  // it again.
  const UpdateState offered = state();
  if (!std::holds_alternative<Available>(offered)) return err("no hay ninguna versión nueva disponible");
  auto path = download_locked();
  if (!path) {
    // download_locked may have left the state at Downloading; putting the offer back lets the next
    // call pass the Available test above.
    set_state(offered);
    return std::unexpected(path.error());
  }
  return install(*path);
}

// The caller must hold download_mu_, since two runs could otherwise truncate and write the same
// file. Taking it here would lock a std::mutex twice in one thread.
Result<std::string> Updater::download_locked() {
  // A private copy: signed_pkg and url point into it and stay valid even if a check replaces
  // manifest_ meanwhile.
  auto manifest = latest_manifest();
  if (!manifest) return err("primero buscar");
  if (version::compare(manifest->version, version_) != std::strong_ordering::greater)
    return err("no hay ninguna versión nueva disponible");
  if (!install_kind_) return err("sin paquete para este equipo");
  const Download* signed_pkg = find_entry(manifest->downloads, *install_kind_);
  if (!signed_pkg) return err("sin paquete");
  const std::string* url = find_entry(manifest->urls, *install_kind_);
  if (!url) return err("sin URL");

  // The folder packages are written to and run from: a real folder (no link)
  // of this user that nobody else can write.
  const fs::path dir = updates_dir();
  PW_TRY(app::ensure_private_dir(dir));
  const fs::path file = dir / download_file_name(*url);

  // The file is opened before the request and written as the body arrives,
  // never following a link planted at its name.
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return err(file.string() + ": " + errno_text(errno));

  std::uint64_t received = 0;
  crypto::Sha256 digest;
  auto last_progress = std::chrono::steady_clock::now();
  const Download expected = *signed_pkg;
  HttpGet req{*url, "", std::chrono::seconds(1800)};
  auto got = http_->get(req, [&](std::span<const std::uint8_t> chunk) -> Result<void> {
    received += chunk.size();
    // Tested before hashing and writing, so the file never outgrows the signed size: with 1000
    // signed and 900 received, a chunk of 200 makes 1100 and is refused unwritten.
    if (received > expected.size) return err("el paquete es más grande de lo firmado");
    digest.update(chunk);
    PW_TRY(write_all(fd.get(), chunk));
    const auto now = std::chrono::steady_clock::now();
    // Progress is announced only when a chunk arrives more than 300 ms after the last
    // announcement, so a quick download can reach Ready without any Downloading state.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_progress) > kProgressInterval) {
      last_progress = now;
      set_state(Downloading{manifest->version, received, expected.size});
    }
    return {};
  });
  if (!got) return std::unexpected(got.error());
  // Forces the data to disk first, so a late write error fails the download instead of surfacing
  // after Ready.
  if (::fsync(fd.get()) != 0) return err(file.string() + ": " + errno_text(errno));
  ::close(fd.release());

  const std::string hex = crypto::to_hex(digest.finish());
  // A body that ends early passes the size test in the callback, so equality is checked here too.
  // The removal's own error is ignored and the mismatch is what gets reported.
  if (received != expected.size || !equal_ignoring_ascii_case(hex, expected.sha256)) {
    std::error_code ec;
    fs::remove(file, ec);
    return err("el paquete no coincide con lo firmado");
  }
  set_state(Ready{manifest->version, file.string()});
  return file.string();
}

void daily_check(Updater& updater, const DailyCheckHooks& hooks) {
  if (!hooks.wait(std::chrono::seconds(60))) return;
  while (true) {
    // The setting is read anew each round, so a change counts at the next one, and a skipped check
    // still waits the full day.
    if (!hooks.auto_updates || hooks.auto_updates()) {
      std::string lang = hooks.language ? hooks.language() : std::string("en");
      updater.check(lang);
    }
    if (!hooks.wait(std::chrono::seconds(86'400))) return;
  }
}

}  // namespace plumwick::update
