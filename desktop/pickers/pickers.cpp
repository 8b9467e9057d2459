/*
 * Picks the folder a file dialog opens in and rewrites names so they fit as file names. `last_dir`
 * maps a purpose to a candidate, taken from the remembered attachment folder or the `folders`
 * lookup, and swaps a candidate that is not an existing directory for the home folder.
 * `save_last_dir` writes the JSON entry that `remembered` reads back, so the two must agree on
 * file name and key. Both name filters run on one UTF-8 walker and differ in which characters they
 * keep.
 */
#include "desktop/pickers/pickers.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "crdt/json/json.h"
#include "crdt/units/text_units.h"
#include "engine/app/write_atomic.h"
#include "common/log.h"

namespace plumwick::desktop::pickers {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFile = "pickers.json";

// The error_code overload makes a path that cannot be examined count as "no directory" instead of
// throwing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

std::optional<fs::path> lookup(const Pickers& p, KnownFolder f) {
  if (!p.folders) return std::nullopt;
  return p.folders(f);
}

fs::path home_or_dot(const Pickers& p) { return lookup(p, KnownFolder::home).value_or(fs::path(".")); }

// The looked-up folder is returned without a check that it exists; `last_dir` does that check
// later. With home /home/u and no answer for pictures, the result is /home/u/Pictures.
fs::path known_or_home(const Pickers& p, KnownFolder f, const char* leaf) {
  if (auto dir = lookup(p, f)) return *dir;
  return home_or_dot(p) / leaf;
}

fs::path documents_dir(const Pickers& p) {
  if (auto dir = lookup(p, KnownFolder::documents)) return *dir;
  return home_or_dot(p);
}

// A missing file, text that does not parse, a value that is no string and a folder that is gone
// all give nullopt, so the caller falls back to Documents.
std::optional<fs::path> remembered(const Pickers& p) {
  std::ifstream in(p.data_dir / kFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto value = json::parse(text.str());
  if (!value) return std::nullopt;
  const std::string* dir = (*value)["last_attach_dir"].string_ptr();
  if (!dir || !is_dir(*dir)) return std::nullopt;
  return fs::path(*dir);
}

// The value of one `XDG_NAME_DIR="..."` line, with $HOME expanded.
std::optional<fs::path> user_dir(const fs::path& config, std::string_view name, const std::optional<fs::path>& home) {
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string prefix = std::string(name) + "=\"";
  while (std::getline(in, line)) {
    // The size test keeps the opening quote from passing as the closing one: a line that is just
    // the prefix also ends in a quote, and the length computed below would wrap around.
    if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.starts_with("$HOME")) {
      if (!home) return std::nullopt;
      // "$HOME/Pictures" leaves "/Pictures"; the slash is dropped before joining, because joining
      // an absolute path would replace home. "$HOME" and "$HOME/" both give home itself, while
      // "$HOMEX" is skipped.
      std::string rest = value.substr(5);
      if (!rest.empty() && rest[0] != '/') continue;
      return rest.size() <= 1 ? *home : *home / rest.substr(1);
    }
    if (value.starts_with("/")) return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

KnownFolders xdg_known_folders() {
  // The environment and the config file are read on each call, so later changes show up without a
  // new lookup object.
  return [](KnownFolder f) -> std::optional<fs::path> {
    std::optional<fs::path> home;
    if (const char* h = std::getenv("HOME"); h && *h) home = fs::path(h);
    if (f == KnownFolder::home) return home;
    fs::path config;
    // A relative XDG_CONFIG_HOME is ignored like an unset one. With an absolute one the lookup
    // works even without HOME, except for entries that start with $HOME.
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/')
      config = c;
    else if (home)
      config = *home / ".config";
    else
      return std::nullopt;
    switch (f) {
      case KnownFolder::pictures:
        return user_dir(config, "XDG_PICTURES_DIR", home);
      case KnownFolder::downloads:
        return user_dir(config, "XDG_DOWNLOAD_DIR", home);
      case KnownFolder::documents:
        return user_dir(config, "XDG_DOCUMENTS_DIR", home);
      case KnownFolder::home:
        break;
    }
    return home;
  };
}

fs::path pictures_dir(const Pickers& p) { return known_or_home(p, KnownFolder::pictures, "Pictures"); }
fs::path downloads_dir(const Pickers& p) { return known_or_home(p, KnownFolder::downloads, "Downloads"); }

fs::path last_dir(const Pickers& p, std::string_view purpose) {
  fs::path candidate;
  if (purpose == "attach")
    candidate = remembered(p).value_or(documents_dir(p));
  else if (purpose == "documents")
    candidate = documents_dir(p);
  else if (purpose == "picture")
    candidate = pictures_dir(p);
  else
    candidate = downloads_dir(p);
  // Covers a folder that was named but never made or has been deleted. The home fallback itself is
  // not checked.
  if (is_dir(candidate)) return candidate;
  return home_or_dot(p);
}

// Picking /home/u/docs/a.pdf remembers /home/u/docs; a bare "a.pdf" has no parent and leaves the
// stored value alone. The written object holds this one key and replaces the whole file.
void save_last_dir(const Pickers& p, const fs::path& chosen) {
  fs::path parent = chosen.parent_path();
  if (parent.empty() || p.data_dir.empty()) return;
  json::Object o{{"last_attach_dir", parent.string()}};
  log::warn_if_failed("plumwick_desktop_lib::pickers", kFile, app::write_atomic(p.data_dir / kFile, json::to_text(o)));
}

namespace {

// Calls `emit(code point)` per character; a byte that starts no UTF-8
// sequence is passed as 0xFFFFFFFF.
template <class F>
void each_char(std::string_view s, F&& emit) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      emit(std::string_view(s.data() + i, 1), static_cast<char32_t>(c));
      ++i;
      continue;
    }
    std::size_t n = utf::sequence_length(s, i);
    if (n == 0) {
      // Advancing by a single byte lets the walk pick up again at the next valid character, and
      // each bad byte is reported separately.
      emit(std::string_view(s.data() + i, 1), static_cast<char32_t>(0xFFFFFFFF));
      ++i;
      continue;
    }
    // The mask strips the length bits of the lead byte. For C3 A9, n is 2 and the mask 0x1F, so
    // 0x03 shifted by 6 and joined with 0x29 gives U+00E9.
    char32_t cp = c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    emit(std::string_view(s.data() + i, n), cp);
    i += n;
  }
}

}  // namespace

std::string download_file_name(std::string_view name) {
  std::string out;
  // Works per character, not per byte: a two-byte "é" becomes one "_", so "é.txt" turns into
  // "_.txt".
  each_char(name, [&](std::string_view, char32_t cp) {
    bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '.' ||
                cp == '-' || cp == '_';
    out.push_back(keep ? static_cast<char>(cp) : '_');
  });
  return out;
}

std::string attachment_file_name(std::string_view name) {
  static constexpr std::string_view kForbidden = "/\\:*?\"<>|";
  std::string out;
  each_char(name, [&](std::string_view bytes, char32_t cp) {
    // The test for cp < 0x80 must come before the cast to char: U+012F would otherwise be cut to
    // 0x2F and be taken for "/".
    bool bad = cp == 0xFFFFFFFF || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||
               (cp < 0x80 && kForbidden.find(static_cast<char>(cp)) != std::string_view::npos);
    if (bad)
      out.push_back('_');
    else
      out.append(bytes);
  });
  return out;
}

}  // namespace plumwick::desktop::pickers
