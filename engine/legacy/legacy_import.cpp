/*
 * Brings a 0.8.x workspace into an account folder and decides at start-up between that import and
 * a blank account. first_account_step creates the account, import_0_8 fills its folder, and a
 * failed import has the account removed again before a fresh one is added. Inside the import the
 * order matters: the database is copied first, then key and attachments, and the actor identity is
 * changed in the copy. Errors travel up as Result values and end in the log, while the legacy_done
 * flag keeps the import from being tried again.
 */
#include "engine/legacy/legacy_import.h"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "common/log.h"
#include "engine/app/data_dir.h"
#include "engine/app/local_key.h"
#include "engine/app/write_atomic.h"
#include "engine/store/sqlite.h"
#include "engine/store/text.h"
#include "crdt/units/text_units.h"

namespace plumwick::legacy {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "plumwick_engine::legacy";

std::unexpected<Error> io_error(const std::error_code& ec, const fs::path& path) {
  return err(path.string() + ": " + ec.message());
}

std::unexpected<Error> in_context(std::string_view context, const Error& cause) {
  return err(std::string(context) + ": " + cause.message);
}

// The error_code overload makes a missing or unreadable path come back as false instead of
// throwing.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(path.string() + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return err(path.string() + ": error de lectura");
  return bytes;
}

struct KeyMapping {
  std::string_view property;
  std::string_view setting;
};
// Pairs of old property name and new setting name. A property without a row here is dropped on
// import, so "unknown=1" leaves no trace in the settings.
constexpr std::array<KeyMapping, 10> kKeys{{
    {"theme", "theme"},
    {"accent", "accent"},
    {"titlebar", "titlebar"},
    {"page.font", "pageFont"},
    {"text.scale", "textScale"},
    {"updates.auto", "autoUpdates"},
    {"sync.realtime", "realtime"},
    {"page.fullWidth", "fullWidth"},
    {"sync.downloadAll", "downloadAll"},
    {"sidebar.collapsed", "sidebarCollapsed"},
}};

// Gives a value its JSON type by its spelling: "true" becomes a boolean, "110" a number, and "yes"
// or "dark mode" stays a string. The comparison is exact, so "True" stays a string too.
json::Value property_value(std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  if (auto n = app::parse_i64(value)) return *n;
  return std::string(value);
}

// Carries the key over: the keyring reference when it names an entry,
// otherwise the key file. Returns whether it came from the keyring.
Result<bool> carry_key(const fs::path& legacy_home, const fs::path& target) {
  // The reference wins when both files exist. An "lk.ref" that yields no id falls through to the
  // key file.
  if (app::local_key::read_ref_id(legacy_home)) {
    std::error_code ec;
    fs::copy_file(legacy_home / "lk.ref", target / "lk.ref", fs::copy_options::overwrite_existing, ec);
    if (ec) return io_error(ec, target / "lk.ref");
    return true;
  }
  const fs::path key_file = legacy_home / "lk.key";
  if (is_regular(key_file)) {
    const crypto::SecretBytes bytes = PW_TRY(app::local_key::read_secret_file(key_file));
    PW_TRY(app::write_atomic(target / "lk.key", bytes.str(), 0600));
    return false;
  }
  // Without a key the copied database is of no use, and leaving it would make the next import into
  // this folder stop at the check for existing data. The removal's own error is dropped so that
  // the caller gets the missing key as the cause.
  std::error_code ignored;
  fs::remove(target / "workspace.db", ignored);
  return err("la 0.8.x no tiene llave local (ni lk.ref ni lk.key)");
}

Result<std::uint64_t> carry_attachments(const fs::path& legacy_home, const fs::path& target) {
  const fs::path dest = target / "attachments";
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return io_error(ec, dest);
  std::uint64_t count = 0;
  fs::directory_iterator it(legacy_home / "attachments", ec);
  if (ec) return count;  // nothing to carry over
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // is_regular_file follows links, so a link to a plain file passes it and the is_symlink test
    // is what drops that entry. Subfolders fail the first test and are not descended into.
    std::error_code kind_ec;
    // Only plain files: a link could point anywhere on the machine.
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    const fs::path to = dest / it->path().filename();
    std::error_code link_ec;
    // A hard link takes no extra space but needs both folders on one file system, so a failure
    // here falls back to a real copy. Linked names share their content: writing into one in place
    // would show through the other.
    fs::create_hard_link(it->path(), to, link_ec);
    if (link_ec) {
      std::error_code copy_ec;
      fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, copy_ec);
      if (copy_ec) return io_error(copy_ec, to);
    }
    ++count;
  }
  return count;
}

// Sets the old actor identity aside, so that the account gets a new one when
// its repository opens. No row, or a failed read, leaves everything as it is.
Result<void> set_aside_actor(store::Db& db) {
  {
    // The inner block ends this read statement before the writes below begin.
    auto q = db.prepare("SELECT value FROM kv WHERE key = 'actor'");
    if (!q) return {};
    auto has = q->step();
    if (!has || !*has) return {};
  }
  // Copy before delete: if the second statement fails, the identity is still stored under both
  // keys rather than lost.
  PW_TRY(db.run("INSERT OR REPLACE INTO kv(key, value) SELECT 'legacy_actor', value FROM kv WHERE key = 'actor'"));
  PW_TRY(db.run("DELETE FROM kv WHERE key = 'actor'"));
  return {};
}

}  // namespace

std::string readonly_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string raw = path.string();
  std::string out = "file:";
  // Ends on the last slash of a leading run: for "//host/x.db" it stops at 1, and the output
  // starts "file:/host".
  std::size_t i = 0;
  // "file://" would start an authority; one leading slash names the same path.
  if (raw.starts_with("//")) {
    while (i + 1 < raw.size() && raw[i + 1] == '/') ++i;
  }
  for (; i < raw.size(); ++i) {
    // Bytes from 0x80 up may be negative as plain char, which would spoil the table index below.
    // As unsigned, 0xC3 gives kHex[12] and kHex[3], hence "%C3".
    const auto c = static_cast<unsigned char>(raw[i]);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // Added after the encoding, so this is the one "?" left bare and SQLite takes what follows as
  // parameters.
  out += "?mode=ro";
  return out;
}

json::Object read_properties(std::string_view text) {
  json::Object settings;
  std::size_t pos = 0;
  // The bound includes text.size(), so empty text or text ending in a newline gets one last pass
  // over an empty line, which has no "=" and is skipped.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = utf::trim_white_space(line);
    if (line.starts_with('#')) continue;
    // Splits at the first "=", so the value may contain more of them: "a=b=c" gives the key "a"
    // and the value "b=c".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = utf::trim_white_space(line.substr(0, eq));
    const std::string_view value = utf::trim_white_space(line.substr(eq + 1));
    for (const auto& m : kKeys) {
      if (m.property == key) {
        settings.insert(std::string(m.setting), property_value(value));
        break;
      }
    }
    if (end == text.size()) break;
  }
  return settings;
}

// A failure after the copy can leave `target` partly filled; first_account_step deals with that by
// removing the account.
Result<ImportSummary> import_0_8(const fs::path& legacy_home, const fs::path& target) {
  const fs::path legacy_db = legacy_home / "workspace.db";
  if (!app::legacy_store_exists(legacy_home)) return err("no hay datos de la 0.8.x en " + legacy_home.string());

  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return io_error(ec, target);
  const fs::path target_db = target / "workspace.db";
  // symlink_status does not follow links, so even a dangling link under this name counts as
  // existing data.
  if (fs::exists(fs::symlink_status(target_db, ec))) return err("la carpeta de destino ya tiene datos");

  {
    auto old = store::Db::open(readonly_uri(legacy_db), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!old) return in_context("abrir la base de la 0.8.x", old.error());
    // Waits up to 10 seconds for a lock held by another connection, such as the old program still
    // running.
    sqlite3_busy_timeout(old->handle(), 10000);
    // VACUUM INTO writes one consistent snapshot, including commits that are still in a
    // write-ahead log, which copying the file alone could miss. Binding the path avoids quoting it
    // in the SQL.
    if (auto r = old->run("VACUUM INTO ?1", target_db.string()); !r) {
      return in_context("copiar la base de la 0.8.x", r.error());
    }
  }

  ImportSummary summary;
  summary.keyring = PW_TRY(carry_key(legacy_home, target));
  summary.attachments = PW_TRY(carry_attachments(legacy_home, target));

  {
    // There is no SQLITE_OPEN_CREATE here, so a missing copy is an error instead of a new empty
    // database.
    store::Db db = PW_TRY(store::Db::open(target_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
    PW_TRY(set_aside_actor(db));
    auto pages = store::query_int(db, "SELECT COUNT(*) FROM page WHERE trashed_at IS NULL");
    summary.pages = pages && *pages > 0 ? static_cast<std::uint64_t>(*pages) : 0;
    auto accounts = store::query_int(db, "SELECT COUNT(*) FROM key_store WHERE kind = 'account'");
    summary.has_account = accounts && *accounts > 0;
  }

  // Settings are optional: if the file cannot be opened they stay empty and the import still
  // succeeds.
  if (auto text = read_whole(legacy_home / "desk-ui.properties")) summary.settings = read_properties(*text);
  return summary;
}

void first_account_step(app::AppEnv& env, const std::optional<fs::path>& legacy_home, std::int64_t now_ms) {
  const app::AppFile snap = env.snapshot();
  if (!snap.accounts.empty()) return;

  if (!snap.legacy_done) {
    bool imported = false;
    if (legacy_home && app::legacy_store_exists(*legacy_home)) {
      // The account has to exist first, because its id gives the folder that the import fills.
      auto entry = env.add_account("legacy-0.8", now_ms);
      if (!entry) {
        PW_LOG_WARN(kTarget, "0.8.x: {}", entry.error().message);
      } else {
        auto dir = env.account_dir(entry->id);
        // A failed account_dir is turned into a failed import, so both cases share the branch that
        // removes the account.
        auto summary = dir ? import_0_8(*legacy_home, *dir) : Result<ImportSummary>(std::unexpected(dir.error()));
        if (summary) {
          PW_LOG_INFO(kTarget, "0.8.x: traídas {} páginas, {} adjuntos (cuenta: {}, llavero: {})", summary->pages,
                      summary->attachments, summary->has_account, summary->keyring);
          log::warn_if_failed(kTarget, "0.8.x: no se pudo guardar el estado", env.update([&](app::AppFile& f) {
            for (const auto& member : summary->settings) {
              // Settings already present win: with "theme" at "light", an old "dark" is ignored
              // while a missing "accent" is added.
              if (!f.settings.contains(member.key())) f.settings.insert(member.key(), member.value);
            }
            f.settings.insert("welcomeDone", true);
            f.legacy_done = true;
          }));
          // Set even when the update above failed, since the filled account exists by now and a
          // second, blank one must not be added beside it.
          imported = true;
        } else {
          PW_LOG_WARN(kTarget, "0.8.x: no se pudo traer: {}", summary.error().message);
          log::warn_if_failed(kTarget, "0.8.x: no se pudo quitar la cuenta", env.remove_account(entry->id, now_ms));
        }
      }
    }
    // What follows covers no legacy data, an account that could not be added and a failed import.
    // All three mark the step as done, so removing every account later does not bring the old
    // workspace in.
    if (imported) return;
    log::warn_if_failed(kTarget, "0.8.x: no se pudo guardar el estado",
                        env.update([](app::AppFile& f) { f.legacy_done = true; }));
  }

  if (auto fresh = env.add_account("new", now_ms); !fresh) {
    PW_LOG_ERROR(kTarget, "no se pudo crear la cuenta local: {}", fresh.error().message);
  }
}

void first_account_step(app::AppEnv& env) { first_account_step(env, app::legacy_home(), app::unix_now_ms()); }

}  // namespace plumwick::legacy
