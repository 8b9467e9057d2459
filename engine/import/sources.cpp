/*
 * Lists and reads the files an import is made from, held in a folder or in memory, and takes their
 * names apart. Names are relative paths with "/" between components; the folder source checks a
 * name and then opens it one component at a time, so neither ".." nor a link below the root is
 * followed. Its reads share a running total, so what was read earlier lowers what a later read may
 * take. The name helpers yield stem, extension and export id, and the share of names with an id
 * tells whether a tree uses ids.
 */
#include "engine/import/sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/fd.h"

namespace plumwick::imports::tree {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> split_slash(std::string_view s) {
  // Empty components are kept: "a//b/" gives "a", "", "b", "". The result has at least one part,
  // which callers rely on when they take or drop the last.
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
  // Without a "/" the second find returns npos, the largest value, so "a:b.md" is caught too;
  // "img/a:b.md" passes.
  return colon != std::string_view::npos && colon < s.find('/');
}

// NAME (already checked by is_safe_relative) opened below ROOT, one
// component at a time and never through a link; only a regular file.
Fd open_below(const fs::path& root, std::string_view name) {
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::vector<std::string_view> parts = split_slash(name);
  for (std::size_t i = 0; i + 1 < parts.size() && dir.get() >= 0; ++i) {
    const std::string part(parts[i]);
    dir = Fd(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (dir.get() < 0) return Fd();
  const std::string last(parts.back());
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the fstat below then
  // turns away whatever isn't a regular file.
  Fd file(::openat(dir.get(), last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
  return file;
}

std::string too_large_to_import(const std::string& shown) { return "demasiado grande para importar: " + shown; }

// Everything FD holds, refusing more than MAX bytes.
Result<Bytes> read_all(int fd, std::uint64_t max, const std::string& shown) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return err("no se puede leer " + shown);
  if (static_cast<std::uint64_t>(st.st_size) > max) return err(too_large_to_import(shown));
  Bytes out(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (true) {
    // One byte past the limit tells a file that grew meanwhile.
    if (done == out.size()) {
      if (out.size() > max) return err(too_large_to_import(shown));
      // The buffer needs room before each read, since a read of zero bytes returns 0 and would
      // pass for the end of the file. With a limit of 10 and a file of 10 it grows to 11: a return
      // of 0 then proves the end, while an eleventh byte is refused on the next round.
      out.resize(std::min<std::uint64_t>(max + 1, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err("no se puede leer " + shown);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > max) return err(too_large_to_import(shown));
  out.resize(done);
  return out;
}

}  // namespace

bool is_safe_relative(std::string_view name) {
  if (name.empty() || name.front() == '/' || has_forbidden_char(name) || has_drive_or_scheme(name)) return false;
  for (std::string_view part : split_slash(name)) {
    // Nothing is folded here: "a//b", "a/" and even "a/../b" are refused as they stand.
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
    // From "notes/day/a.md", "../img/x.png" drops "day" and gives "notes/img/x.png"; a ".." with
    // no folder left to drop yields nothing.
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

bool file_name_less(std::string_view a, std::string_view b) { return a < b; }

bool walk_order_less(std::string_view a, std::string_view b) {
  for (;;) {
    // Going by component keeps a folder's files together: "a/z" sorts before "a-b" because "a" is
    // less than "a-b", though as plain bytes "-" comes before "/".
    const std::size_t ea = a.find('/'), eb = b.find('/');
    const std::string_view na = a.substr(0, ea), nb = b.substr(0, eb);
    if (na != nb) return file_name_less(na, nb);
    // The path that ends first is the lesser; equal paths give false, as std::sort requires.
    if (ea == std::string_view::npos || eb == std::string_view::npos) return ea == std::string_view::npos && eb != ea;
    a.remove_prefix(ea + 1);
    b.remove_prefix(eb + 1);
  }
}

std::vector<std::string> list_files(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // is_regular_file follows links, so a link to a file has to be ruled out separately.
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    out.push_back(it->path().lexically_relative(root).generic_string());
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return walk_order_less(a, b); });
  return out;
}

Result<Bytes> read_file(const fs::path& path, std::uint64_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return err("no se puede leer " + path.string());
  return read_all(fd.get(), max_bytes, path.string());
}

Result<Bytes> FolderSource::read(const std::string& name) const {
  if (!is_safe_relative(name)) return err(name);
  const Fd fd = open_below(root_, name);
  if (fd.get() < 0) return err(name);
  // The min keeps the subtraction from wrapping below zero. With a total of 100, 70 already read
  // and 50 per file, this read may take 30.
  const std::uint64_t left = limits_.total_bytes - std::min(total_read_, limits_.total_bytes);
  Bytes bytes = PW_TRY(read_all(fd.get(), std::min(limits_.file_bytes, left), name));
  // Reading the same file twice uses up the allowance twice.
  total_read_ += bytes.size();
  return bytes;
}

std::optional<std::int64_t> FolderSource::modified(const std::string& name) const {
  if (!is_safe_relative(name)) return std::nullopt;
  const Fd fd = open_below(root_, name);
  struct stat st{};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  // A time before 1970 counts as unknown.
  if (ms < 0) return std::nullopt;
  return ms;
}

void MemorySource::add(const std::string& name, Bytes bytes) {
  auto [it, inserted] = files_.insert_or_assign(name, std::move(bytes));
  // A repeated name replaces the bytes but keeps its first place in the list, without a second
  // entry.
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

std::string_view last_part(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The position of the extension's "." in a file name, or npos.
std::size_t extension_dot(std::string_view name) {
  // The last "." of ".." is at 1, so the test for 0 below wouldn't catch it. That test makes
  // ".env" a name without an extension.
  if (name == "..") return std::string_view::npos;
  const std::size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string file_stem(std::string_view path) {
  const std::string_view name = last_part(path);
  return std::string(name.substr(0, extension_dot(name)));
}

std::string extension_of(std::string_view path) {
  const std::string_view name = last_part(path);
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
    // A longer stem needs a separator just before the id: "Plan", a space and 32 digits make 37
    // characters, with the separator at index 4.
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
    if (!lower.ends_with(".md") && !lower.ends_with(".csv") && !lower.ends_with(".html")) continue;
    ++passed;
    if (name_id(file_stem(name))) ++recognised;
  }
  // At least half must carry an id: 2 of 3 passes (4 >= 3), 1 of 3 doesn't (2 < 3). Files of other
  // types don't count, and a tree without a counted file gives false.
  return passed > 0 && 2 * recognised >= passed;
}

}  // namespace plumwick::imports::page_tree
