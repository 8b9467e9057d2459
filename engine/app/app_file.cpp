/*
 * Converts the settings record between memory and "app.json" and holds the rules for editing it.
 * load reads the whole file and passes it to parse, which builds the record through read_file;
 * save writes what to_text produces. The editing methods change memory only, so the caller has to
 * save afterwards.
 */
#include "engine/app/app_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "crdt/json/json_record.h"
#include "engine/app/write_atomic.h"
#include "engine/proto/account_entry.h"
#include "crdt/units/ids.h"

namespace plumwick::app {
namespace fs = std::filesystem;

namespace {

json::Value opt_text(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

Result<AccountEntry> read_entry(const json::Node& n) {
  proto::AccountEntry e = PW_TRY(proto::Field<proto::AccountEntry>::read(n));
  return AccountEntry{std::move(e.id), e.created_at, std::move(e.color), std::move(e.origin)};
}

Result<AppFile> read_file(const json::Node& n) {
  if (!n->is_object()) return std::unexpected(json::invalid_type(n, "struct AppFile"));
  json::Record r(n, "AppFile", 4);
  AppFile f;
  // Where opt yields no value the member falls back to an empty list or object. The record is
  // handed out only after finish() succeeds.
  f.accounts = r.opt("accounts", json::list_of(read_entry)).value_or(std::vector<AccountEntry>{});
  f.active = r.opt<std::string>("active");
  f.settings = r.opt("settings", [](const json::Node& s) -> Result<json::Object> {
                  if (!s->is_object()) return std::unexpected(json::invalid_type(s, "a map"));
                  return *s->as_object();
                }).value_or(json::Object{});
  f.legacy_done = r.get_or<bool>("legacyDone", false);
  PW_TRY(r.finish());
  return f;
}

}  // namespace

Result<AppFile> AppFile::parse(std::string_view text) { return json::read_text(text, read_file); }

std::string AppFile::to_text() const {
  // The insertion order here is the member order in the file, so moving a line changes the written
  // bytes.
  json::Array list;
  for (const auto& e : accounts) {
    json::Object o;
    o.insert("id", e.id);
    o.insert("createdAt", e.created_at);
    o.insert("color", opt_text(e.color));
    o.insert("origin", opt_text(e.origin));
    list.emplace_back(std::move(o));
  }
  json::Object root;
  root.insert("accounts", std::move(list));
  root.insert("active", opt_text(active));
  root.insert("settings", settings);
  root.insert("legacyDone", legacy_done);
  return json::to_pretty_text(json::Value(std::move(root)));
}

Result<AppFile> AppFile::load(const fs::path& data_dir) {
  const fs::path path = data_dir / "app.json";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a file that is not there is a first start; one that cannot be
    // read must never be replaced by an empty record.
    if (errno == ENOENT) return AppFile{};
    return err(path.string() + " ilegible: " + std::strerror(errno));
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it before the message is built.
      int e = errno;
      ::close(fd);
      return err(path.string() + " ilegible: " + std::strerror(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto f = parse(text);
  if (!f) return err(path.string() + " ilegible: " + f.error().message);
  return f;
}

Result<void> AppFile::save(const fs::path& data_dir) const {
  return replace_file(data_dir / "app.json", data_dir / "app.json.tmp", to_text());
}

// With entries A, B, C and A active, removing A makes B active; removing the last entry leaves
// none active. The id must not be a view into a stored entry or into active, because the entries
// are erased before it is compared again.
void AppFile::remove_entry(std::string_view id) {
  std::erase_if(accounts, [&](const AccountEntry& e) { return e.id == id; });
  if (active && *active == id)
    active = accounts.empty() ? std::nullopt : std::optional<std::string>(accounts.front().id);
}

void AppFile::apply_patch(const json::Object& patch) {
  for (const auto& [key, value] : patch) {
    if (!value.is_null()) {
      settings.insert(key, value);
      continue;
    }
    auto at = settings.index_of(key);
    // Removing a key that is not there changes nothing. Past this point settings holds at least
    // one member, so size() - 1 cannot wrap.
    if (!at) continue;
    // The last member moves into the removed member's place.
    json::Object next;
    const size_t last = settings.size() - 1;
    // Removing b from a, b, c, d copies a, then d in b's place, then c, and stops at the old last
    // slot, giving a, d, c. When the removed member is itself the last, the loop just stops before
    // it.
    for (size_t i = 0; i < settings.size(); ++i) {
      if (i == last) break;
      const auto& m = settings.at_index(i == *at ? last : i);
      next.insert(m.key(), m.value);
    }
    settings = std::move(next);
  }
}

bool AppFile::setting_bool(std::string_view key, bool fallback) const {
  // A value of another kind counts as unset: the text "true" yields the fallback, not true.
  const json::Value* v = settings.find(key);
  return v && v->is_bool() ? *v->as_bool() : fallback;
}

std::optional<std::string> AppFile::setting_text(std::string_view key) const {
  const json::Value* v = settings.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(*v->as_string());
}

AccountEntry AccountEntry::make(std::string origin, int64_t created_at, size_t existing) {
  // The palette repeats after eight entries: 7 gives the last colour and 8 the first again.
  return AccountEntry{new_account_id(), created_at, std::string(kAccountColors[existing % 8]),
                      std::move(origin)};
}

std::string new_account_id() { return ids::new_uuid(); }

bool is_account_id(std::string_view id) {
  // 32 hex digits and 4 hyphens make 36 characters, with the hyphens at indexes 8, 13, 18 and 23.
  // Upper-case digits are refused, so one id cannot appear in two spellings.
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace plumwick::app
