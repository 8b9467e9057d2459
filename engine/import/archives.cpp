/*
 * Builds an index of a zip's usable entries when it opens, then seeks back to a recorded position
 * for each read or extraction. A read first tries to take the entry in one piece and falls back to
 * a chunked stream, which also serves extraction. Both routes claim the same flag, because the zip
 * handle can have just one entry open. Nested archives are extracted to temporary files and opened
 * by recursion, with one budget shared by them all, and the results are joined so that the
 * earliest source listing a name serves it.
 */
#include "engine/import/archives.h"

#include <libdeflate.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <system_error>

#include "crdt/units/ids.h"
#include "engine/io/kt.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::imports::tree {

namespace fs = std::filesystem;

namespace {

// Code page 437, bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kCp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// A name flagged as UTF-8 is kept if it is valid and otherwise goes through the lenient text
// conversion. An unflagged one is mapped byte by byte: 0x82 is past ASCII, so entry 2 of the table
// gives U+00E9, "é".
std::string decode_name(std::string_view raw, bool utf8) {
  if (utf8) return utf::is_valid(raw) ? std::string(raw) : io::chars_to_utf8(io::utf8_to_chars(raw));
  std::string out;
  for (char ch : raw) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the ASCII test, so the
    // comparison and the table index need the unsigned value.
    const auto c = static_cast<unsigned char>(ch);
    utf::append(out, c < 0x80 ? static_cast<char32_t>(c) : static_cast<char32_t>(kCp437[c - 0x80]));
  }
  return out;
}

// Relative, "/"-separated, every component a plain name: no "", "." or "..",
// no "\" or NUL, no drive letter. Dots inside a name ("To do... 1.md") are
// fine.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return false;
  }
  // A letter and a colon are enough to refuse the name, so "C:notes.md" fails even without a
  // slash.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    return false;
  }
  std::size_t start = 0;
  // The bound is inclusive so that a trailing slash is seen as an empty last component: for "a/"
  // the second round starts at 2, equal to the size, and the empty part refuses the name.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

std::string zip_error(int code) {
  switch (code) {
    case UNZ_CRCERROR: return "Invalid checksum";
    case UNZ_BADZIPFILE: return "invalid Zip archive";
    case UNZ_ERRNO: return "I/O error";
    default: return "Zip archive error " + std::to_string(code);
  }
}

std::string too_large(const std::string& name) { return name + ": archivo zip demasiado grande"; }

// Entries up to this size are read whole; larger ones are streamed, so that
// a size the archive only claims never sets aside more than this.
constexpr std::uint64_t kWholeEntryBytes = std::uint64_t{16} << 20;
// Deflate shrinks at most about 1032 times, and grows stored data by a few
// bytes a block: sizes outside that are not believed.
constexpr std::uint64_t kMostDeflateRatio = 1032;

struct ZipDecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// This thread's decompressor for entries read whole; none when it cannot
// be had.
libdeflate_decompressor* entry_decompressor() {
  // Made on a thread's first use, reused for its later entries and freed when the thread ends. A
  // failed allocation is remembered too, so that thread keeps getting null and its reads are
  // streamed.
  thread_local const std::unique_ptr<libdeflate_decompressor, ZipDecompressorFree> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

// Whether the sizes an entry claims are worth reading it whole for.
bool plausible_whole(int method, std::uint64_t stored, std::uint64_t size) {
  // An entry claiming zero bytes is left to the stream, which finds the real length by reading.
  if (size == 0 || size > kWholeEntryBytes) return false;
  if (method == 0) return stored == size;
  // With 1000 stored bytes a claim of up to 1,033,024 is believed; with a claim of 8000, up to
  // 10,024 stored bytes are. The first test also bounds the buffer for the stored bytes and keeps
  // the product in the second from overflowing, so it has to come first.
  return stored <= size + size / 8 + 1024 && size <= stored * kMostDeflateRatio + 1024;
}

}  // namespace

Result<std::unique_ptr<ZipSource>> ZipSource::open(const fs::path& path, std::shared_ptr<ArchiveBudget> budget) {
  // An archive without entries is its end record alone, which the reader
  // does not find at the very start of the file: it is read as empty.
  bool only_end_record = false;
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
      return err(io::chars_to_utf8(io::utf8_to_chars(path.string())) + ": " +
                 std::error_code(errno, std::generic_category()).message());
    }
    char head[4] = {};
    only_end_record = probe.read(head, 4) && std::string_view(head, 4) == std::string_view("PK\x05\x06", 4);
  }
  std::unique_ptr<ZipSource> src(new ZipSource());
  // Without a budget from the caller the source gets one of its own with the default limits, so
  // the other methods can use it without a null check.
  src->budget_ = budget ? std::move(budget) : std::make_shared<ArchiveBudget>();
  if (only_end_record) return src;
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr) return err("zip: " + zip_error(UNZ_BADZIPFILE));
  // Handed over before the loop so that the destructor closes the handle on every early return
  // below.
  src->zip_ = zip;
  for (int rc = unzGoToFirstFile(zip); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip)) {
    if (rc != UNZ_OK) return err("zip: " + zip_error(rc));
    unz_file_info64 info{};
    // The zip format stores a name's length in 16 bits, so the longest possible name, 65535 bytes,
    // fits.
    char raw[65536];
    rc = unzGetCurrentFileInfo64(zip, &info, raw, sizeof raw, nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) return err("zip: " + zip_error(rc));
    // The local header is checked by opening the entry without inflating it.
    int method = 0, level = 0;
    rc = unzOpenCurrentFile2(zip, &method, &level, 1);
    if (rc != UNZ_OK) return err(zip_error(rc));
    unzCloseCurrentFile(zip);
    // Bit 11 of the flags (0x800) is the zip format's mark for a UTF-8 name.
    std::string name = decode_name(std::string_view(raw, std::min<std::size_t>(info.size_filename, sizeof raw)),
                                   (info.flag & 0x800) != 0);
    if (name.ends_with("/") || name.ends_with("\\")) continue;
    // Leading slashes are dropped before the name is checked, because the check would refuse the
    // empty first component: "/docs/a.md" is kept as "docs/a.md".
    const std::size_t lead = name.find_first_not_of('/');
    if (lead == std::string::npos) continue;
    name.erase(0, lead);
    // An unacceptable name costs just that entry, while an error from the reader above fails the
    // whole archive.
    if (!safe_entry_name(name)) continue;
    unz64_file_pos pos{};
    if (unzGetFilePos64(zip, &pos) != UNZ_OK) return err("zip: " + zip_error(UNZ_INTERNALERROR));
    // The index is taken before the push and the name is copied here before it is moved below, so
    // these two statements must stay in this order. For a duplicate name emplace changes nothing:
    // lookups keep finding the first entry, though both stay in the list.
    src->by_name_.emplace(name, src->entries_.size());
    src->entries_.push_back({std::move(name), pos.pos_in_zip_directory, pos.num_of_file,
                             static_cast<std::uint32_t>(info.dosDate)});
  }
  return src;
}

ZipSource::~ZipSource() {
  if (zip_ != nullptr) unzClose(zip_);
}

std::vector<std::string> ZipSource::list() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.name);
  return out;
}

// The pointer goes into the entry vector, which does not change once the archive is open, so it
// stays valid as long as the source does.
const ZipSource::Entry* ZipSource::find(const std::string& name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &entries_[it->second];
}

// Chunks reach the sink before the checksum is known, so an error may come after the sink has
// received everything. Callers have to discard what they collected when this fails.
template <class Sink>
Result<void> ZipSource::stream(const Entry& entry, std::uint64_t cap, Sink&& sink) const {
  if (in_use_.exchange(true)) return err(entry.name + ": el archivo zip ya se está leyendo");
  // Declared after the flag has been won, so a refused call cannot clear the flag held by the read
  // in progress.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release{in_use_};
  unz64_file_pos pos{entry.pos_in_dir, entry.num_file};
  if (int rc = unzGoToFilePos64(zip_, &pos); rc != UNZ_OK) return err(zip_error(rc));
  unz_file_info64 info{};
  if (int rc = unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0); rc != UNZ_OK) {
    return err(zip_error(rc));
  }
  if (info.flag & 1) return err("unsupported Zip archive: Password required to decrypt file");
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    return err("unsupported Zip archive: compression method not supported");
  }
  // Refuses early on the claimed size; the running count in the loop covers entries that inflate
  // to more than they claim.
  if (info.uncompressed_size > cap) return err(too_large(entry.name));
  if (int rc = unzOpenCurrentFile(zip_); rc != UNZ_OK) return err(zip_error(rc));
  std::uint64_t seen = 0;
  char buffer[65536];
  while (true) {
    const int n = unzReadCurrentFile(zip_, buffer, sizeof buffer);
    if (n < 0) {
      unzCloseCurrentFile(zip_);
      return err(zip_error(n));
    }
    if (n == 0) break;
    seen += static_cast<std::uint64_t>(n);
    if (seen > cap) {
      unzCloseCurrentFile(zip_);
      return err(too_large(entry.name));
    }
    if (auto r = sink(std::string_view(buffer, static_cast<std::size_t>(n))); !r) {
      unzCloseCurrentFile(zip_);
      return r;
    }
  }
  // The reader compares the CRC when a fully read entry is closed, so a damaged entry may be
  // reported only here.
  if (int rc = unzCloseCurrentFile(zip_); rc != UNZ_OK) return err(zip_error(rc));
  return {};
}

// Giving up at any point leaves the budget untouched, and the flag is released on return, so the
// stream can start the same entry afresh.
std::optional<Bytes> ZipSource::read_whole(const Entry& entry) const {
  if (in_use_.exchange(true)) return std::nullopt;
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release{in_use_};
  libdeflate_decompressor* const d = entry_decompressor();
  if (d == nullptr) return std::nullopt;
  unz64_file_pos pos{entry.pos_in_dir, entry.num_file};
  unz_file_info64 info{};
  if (unzGoToFilePos64(zip_, &pos) != UNZ_OK ||
      unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return std::nullopt;
  const int method = static_cast<int>(info.compression_method);
  // The claimed size has to fit both the limit for one entry and what is left of the total before
  // any buffer is set aside for it.
  if ((info.flag & 1) != 0 || (method != 0 && method != Z_DEFLATED) || info.uncompressed_size > budget_->entry_bytes ||
      budget_->total_used + info.uncompressed_size > budget_->total_bytes ||
      !plausible_whole(method, info.compressed_size, info.uncompressed_size))
    return std::nullopt;
  // The stored bytes as they are: inflated and checked here.
  int opened_method = 0, level = 0;
  if (unzOpenCurrentFile2(zip_, &opened_method, &level, 1) != UNZ_OK) return std::nullopt;
  Bytes stored(static_cast<std::size_t>(info.compressed_size));
  std::size_t got = 0;
  while (got < stored.size()) {
    // The reader returns its count as an int, so a request is kept to 2^30 bytes to stay within
    // its positive range.
    const unsigned want = static_cast<unsigned>(std::min<std::size_t>(stored.size() - got, 1u << 30));
    const int n = unzReadCurrentFile(zip_, stored.data() + got, want);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The close comes first in the condition so that the entry is closed even when too few bytes
  // arrived.
  if (unzCloseCurrentFile(zip_) != UNZ_OK || got != stored.size()) return std::nullopt;
  Bytes out;
  if (method == 0) {
    out = std::move(stored);
  } else {
    out.resize(static_cast<std::size_t>(info.uncompressed_size));
    std::size_t made = 0;
    // Asking for the produced length lets a shorter output count as success, so the length is
    // compared as well.
    if (libdeflate_deflate_decompress(d, stored.data(), stored.size(), out.data(), out.size(), &made) !=
            LIBDEFLATE_SUCCESS ||
        made != out.size())
      return std::nullopt;
  }
  // The entry was opened raw, so the reader does not verify the inflated data and the checksum has
  // to be compared here.
  if (libdeflate_crc32(0, out.data(), out.size()) != info.crc) return std::nullopt;
  // Charged only on success; charging earlier would count the entry twice when the stream takes
  // over.
  budget_->total_used += out.size();
  return out;
}

Result<Bytes> ZipSource::read(const std::string& name) const {
  const Entry* e = find(name);
  if (e == nullptr) return err(name);
  if (std::optional<Bytes> whole = read_whole(*e)) return std::move(*whole);
  Bytes out;
  PW_TRY(stream(*e, budget_->entry_bytes, [&](std::string_view chunk) -> Result<void> {
    // Every chunk is charged as it arrives, and the charge stays even if the read fails later.
    budget_->total_used += chunk.size();
    if (budget_->total_used > budget_->total_bytes) return err(too_large(name));
    out.insert(out.end(), chunk.begin(), chunk.end());
    return {};
  }));
  return out;
}

Result<void> ZipSource::extract(const std::string& name, const fs::path& target) const {
  const Entry* e = find(name);
  if (e == nullptr) return err(name);
  // Opened after the lookup, so an unknown name neither creates nor empties the target. A failure
  // further down leaves a partial file for the caller to remove.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return err(target.string() + ": " + std::error_code(errno, std::generic_category()).message());
  // The sink adds to the count before testing it, so the used bytes can exceed the limit. With a
  // limit of 100 and 120 used, min gives 100 and the room is 0 rather than a wrapped huge number.
  const std::uint64_t room = budget_->temp_bytes - std::min(budget_->temp_used, budget_->temp_bytes);
  PW_TRY(stream(*e, room, [&](std::string_view chunk) -> Result<void> {
    budget_->temp_used += chunk.size();
    if (budget_->temp_used > budget_->temp_bytes) return err(too_large(name));
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) return err(target.string() + ": no se puede escribir");
    return {};
  }));
  // Buffered data may be written out only at the close, so a full disk can first show up here.
  out.close();
  if (!out) return err(target.string() + ": no se puede escribir");
  return {};
}

std::optional<std::int64_t> ZipSource::modified(const std::string& name) const {
  const Entry* e = find(name);
  if (e == nullptr || e->dos_date == 0) return std::nullopt;
  // The date is in the high half and the time in the low half, with seconds in steps of two.
  // 0x586F73C5 splits into 0x586F, which is 2024-03-15, and 0x73C5, which is 14:30:10.
  const std::uint32_t date = e->dos_date >> 16, time = e->dos_date & 0xFFFF;
  const std::int64_t year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  const unsigned hour = time >> 11, minute = (time >> 5) & 63, second = 2 * (time & 31);
  // The bit fields can hold more than a clock does, such as hour 31, minute 63 or second 62, so
  // they are checked before the conversion.
  if (!io::kt::valid_day(year, month, day) || hour >= 24 || minute >= 60 || second >= 60) return std::nullopt;
  io::kt::LocalDateTime local;
  local.year = static_cast<std::int32_t>(year);
  local.month = static_cast<unsigned>(month);
  local.day = static_cast<unsigned>(day);
  local.seconds = hour * 3600 + minute * 60 + second;
  const auto ms = io::kt::datetime_to_ms(local);
  if (!ms || *ms <= 0) return std::nullopt;
  return ms;
}

// Keeps the inner source's order. The name set limits only this listing; reads and times are
// passed on for any name.
std::vector<std::string> FilteredSource::list() const {
  std::vector<std::string> out;
  for (std::string& n : inner_->list()) {
    if (names_.contains(n)) out.push_back(std::move(n));
  }
  return out;
}

MergedSource::MergedSource(std::vector<std::shared_ptr<const TreeSource>> children)
    : children_(std::move(children)) {
  for (std::size_t i = 0; i < children_.size(); ++i) {
    for (std::string& n : children_[i]->list()) {
      // The first child to list a name becomes its owner and the name is recorded once; emplace
      // copies it, so it can still be moved afterwards.
      if (owner_.emplace(n, i).second) names_.push_back(std::move(n));
    }
  }
}

Result<Bytes> MergedSource::read(const std::string& name) const {
  const auto it = owner_.find(name);
  if (it == owner_.end()) return err(name);
  return children_[it->second]->read(name);
}

std::optional<std::int64_t> MergedSource::modified(const std::string& name) const {
  const auto it = owner_.find(name);
  if (it == owner_.end()) return std::nullopt;
  return children_[it->second]->modified(name);
}

std::int64_t part_number(std::string_view name) {
  std::string_view g[2];
  if (!io::search_from(PW_RE("(?i)-Part-([0-9]+)\\.zip\\z"), name, 0, g, 2)) return 0;
  std::int64_t v = 0;
  // "Export-Part-12.zip" gives 12. Digits too many for 64 bits make from_chars report an error and
  // give 0, which sorts ahead of the positive numbers.
  const auto [p, ec] = std::from_chars(g[1].data(), g[1].data() + g[1].size(), v);
  if (ec != std::errc() || p != g[1].data() + g[1].size()) return 0;
  return v;
}

Result<std::shared_ptr<const TreeSource>> unpack_archives(const fs::path& archive, const fs::path& work_folder,
                                                          std::vector<fs::path>& temporary, unsigned depth,
                                                          std::shared_ptr<ArchiveBudget> budget) {
  if (!budget) budget = std::make_shared<ArchiveBudget>();
  std::shared_ptr<const ZipSource> zip = PW_TRY(ZipSource::open(archive, budget));
  std::vector<std::string> candidates;
  for (std::string& n : zip->list()) {
    // These entries are set aside so that they neither count in the all-zip test nor end up among
    // the loose files of a merged tree.
    if (!n.starts_with("__MACOSX/")) candidates.push_back(std::move(n));
  }
  // An archive of nothing but zips has all of them opened. With "a.md" beside "photos.zip", the
  // zip stays an ordinary file, and only names of the "-Part-N.zip" form are opened.
  const bool all_archives =
      !candidates.empty() && std::all_of(candidates.begin(), candidates.end(), [](const std::string& n) {
        return io::to_lower(n).ends_with(".zip");
      });
  std::vector<std::string> nested;
  // Starting from depth 0, archives at depths 0, 1 and 2 open what they contain; at depth 3 an
  // inner zip is just another entry.
  if (depth < 3) {
    const RE2& part = PW_RE("(?i)(^|/)[^/]*-Part-[0-9]+\\.zip\\z");
    for (const std::string& n : candidates) {
      if (io::search_from(part, n, 0, nullptr, 0) || (all_archives && io::to_lower(n).ends_with(".zip"))) {
        nested.push_back(n);
      }
    }
  }
  if (nested.empty()) return std::shared_ptr<const TreeSource>(zip);

  std::error_code ec;
  fs::create_directories(work_folder, ec);
  if (ec) return err(work_folder.string() + ": " + ec.message());
  // Numeric order puts Part-2 before Part-10, which text order would reverse. The order matters
  // because the earlier part serves a name that both contain.
  std::stable_sort(nested.begin(), nested.end(), [](const std::string& a, const std::string& b) {
    const std::int64_t pa = part_number(a), pb = part_number(b);
    return pa != pb ? pa < pb : a < b;
  });
  std::vector<std::shared_ptr<const TreeSource>> children;
  for (const std::string& n : nested) {
    const fs::path temp = work_folder / ("part-" + ids::new_uuid() + ".zip");
    temporary.push_back(temp);
    PW_TRY(zip->extract(n, temp));
    children.push_back(PW_TRY(unpack_archives(temp, work_folder, temporary, depth + 1, budget)));
  }
  std::unordered_set<std::string> nested_set(nested.begin(), nested.end());
  std::unordered_set<std::string> rest;
  for (const std::string& n : candidates) {
    if (!nested_set.contains(n)) rest.insert(n);
  }
  // Loose files are added last, so a part wins when both have the same name. The filter shares
  // ownership of the outer archive, which keeps it open for them.
  if (!rest.empty()) children.push_back(std::make_shared<FilteredSource>(zip, std::move(rest)));
  return std::shared_ptr<const TreeSource>(std::make_shared<MergedSource>(std::move(children)));
}

}  // namespace plumwick::imports::tree
