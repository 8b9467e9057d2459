#include "engine/import/sources.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

namespace plumwick::imports::tree {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> split_slash(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t p = s.find('/', start);
    out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) return out;
    start = p + 1;
  }
}

bool has_forbidden_char(std::string_view s) {
  return s.find('\\') != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

bool has_drive_or_scheme(std::string_view s) {
  // "C:", "file:", "http:" ... anything with a ":" before the first "/".
  const std::size_t colon = s.find(':');
  return colon != std::string_view::npos && colon < s.find('/');
}

}  // namespace

bool is_safe_relative(std::string_view name) {
  if (name.empty() || name.front() == '/' || has_forbidden_char(name) || has_drive_or_scheme(name)) return false;
  for (std::string_view part : split_slash(name)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

std::optional<std::string> resolve_reference(std::string_view from, std::string_view reference) {
  if (reference.empty() || reference.front() == '/' || has_forbidden_char(reference) ||
      has_drive_or_scheme(reference) || !is_safe_relative(from)) {
    return std::nullopt;
  }
  std::vector<std::string_view> parts = split_slash(from);
  parts.pop_back();  // the file itself
  for (std::string_view part : split_slash(reference)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  // Folding can bring a later component to the front ("img/../C:/x").
  if (!is_safe_relative(out)) return std::nullopt;
  return out;
}

std::vector<std::string> list_files(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    out.push_back(it->path().lexically_relative(root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<Bytes> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err("no se puede leer " + path.string());
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return err("no se puede leer " + path.string());
  return out;
}

Result<Bytes> FolderSource::read(const std::string& name) const {
  if (!is_safe_relative(name)) return err(name);
  std::error_code ec;
  const fs::path p = root_ / fs::path(name);
  if (fs::is_symlink(fs::symlink_status(p, ec)) || !fs::is_regular_file(p, ec)) return err(name);
  return read_file(p);
}

std::optional<std::int64_t> FolderSource::modified(const std::string& name) const {
  if (!is_safe_relative(name)) return std::nullopt;
  std::error_code ec;
  const auto t = fs::last_write_time(root_ / fs::path(name), ec);
  if (ec) return std::nullopt;
  const auto sys = std::chrono::file_clock::to_sys(t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  if (ms < 0) return std::nullopt;
  return ms;
}

void MemorySource::add(const std::string& name, Bytes bytes) {
  auto [it, inserted] = files_.insert_or_assign(name, std::move(bytes));
  if (inserted) names_.push_back(name);
}

Result<Bytes> MemorySource::read(const std::string& name) const {
  auto it = files_.find(name);
  if (it == files_.end()) return err(name);
  return it->second;
}

}  // namespace plumwick::imports::tree

namespace plumwick::imports::page_tree {

namespace {

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The position of the extension's "." in a file name, or npos.
std::size_t extension_dot(std::string_view name) {
  if (name == "..") return std::string_view::npos;
  const std::size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string file_stem(std::string_view path) {
  const std::string_view name = last_component(path);
  return std::string(name.substr(0, extension_dot(name)));
}

std::string extension_of(std::string_view path) {
  const std::string_view name = last_component(path);
  const std::size_t dot = extension_dot(name);
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::optional<std::string> name_id(std::string_view stem) {
  if (stem.size() < 32) return std::nullopt;
  const std::string_view id = stem.substr(stem.size() - 32);
  if (!std::all_of(id.begin(), id.end(), is_lower_hex)) return std::nullopt;
  if (stem.size() > 32) {
    const char sep = stem[stem.size() - 33];
    if (sep != ' ' && sep != '-') return std::nullopt;
    const std::string_view title = stem.substr(0, stem.size() - 33);
    // No line break of any kind in the title.
    for (std::string_view brk : {"\n", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
      if (title.find(brk) != std::string_view::npos) return std::nullopt;
    }
  }
  return std::string(id);
}

bool names_have_ids(const tree::TreeSource& source) {
  std::size_t passed = 0, recognised = 0;
  for (const std::string& name : source.list()) {
    std::string lower = name;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!lower.ends_with(".md") && !lower.ends_with(".csv")) continue;
    ++passed;
    if (name_id(file_stem(name))) ++recognised;
  }
  return passed > 0 && 2 * recognised >= passed;
}

}  // namespace plumwick::imports::page_tree
