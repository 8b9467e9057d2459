/*
 * Finds the 32-byte local key of an account folder, or makes one and stores it. The path starts at
 * get_or_create, which asks lookup; lookup reads the id in "lk.ref", fetches the base64 text under
 * that id from the KeyStore, and turns to "lk.key" when the id or the entry is unavailable. A new
 * key is returned only after the keyring has given it back unchanged and the reference is written,
 * or after the key file is written. Both functions zero their text copies of the key on the way
 * out. MemoryKeyStore serves the same interface from a map.
 */
#include "engine/app/local_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/base64.h"
#include "common/log.h"
#include "engine/app/app_file.h"
#include "engine/app/env.h"
#include "engine/app/write_atomic.h"
#include "engine/store/key_store.h"
#include "crdt/units/text_units.h"

namespace plumwick::app {
namespace fs = std::filesystem;

Result<std::optional<std::string>> MemoryKeyStore::get(std::string_view entry) {
  if (fail_get) return err(*fail_get);
  auto it = entries.find(entry);
  if (it == entries.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void> MemoryKeyStore::set(std::string_view entry, std::string_view secret) {
  if (fail_set) return err(*fail_set);
  // An existing entry is overwritten. With drop_writes the call still succeeds, which is the case
  // the read-back in get_or_create has to catch.
  if (!drop_writes) entries.insert_or_assign(std::string(entry), std::string(secret));
  return {};
}

Result<bool> MemoryKeyStore::remove(std::string_view entry) {
  auto it = entries.find(entry);
  if (it == entries.end()) return false;
  entries.erase(it);
  return true;
}

bool keyring::enabled() {
  auto v = env_text("PLUMWICK_KEYRING");
  // Only a three-byte value can match, so "off " with its trailing space leaves the keyring on.
  if (!v || v->size() != 3) return true;
  std::string lower;
  for (char c : *v) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower != "off";
}

namespace local_key {
namespace {

// Wipes a text that held a secret.
struct WipeOnExit {
  // Must outlive the guard, so declare the guard after the string it wipes; whatever the string
  // holds at that moment is zeroed.
  std::string& text;
  ~WipeOnExit() { sodium_memzero(text.data(), text.size()); }
};

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> read_small_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  return text;
}

std::string entry_name(std::string_view id) { return "lk/" + std::string(id); }

}  // namespace

std::optional<std::string> read_ref_id(const fs::path& folder) {
  auto text = read_small_file(folder / "lk.ref");
  if (!text || !utf::is_valid(*text)) return std::nullopt;
  std::string_view rest = *text;
  // An "id=" line with nothing after it does not end the search, so a later line can still supply
  // the id.
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.size() < 3 || line.front() == '#' || line.front() == '!') continue;
    for (std::string_view prefix : {"id=", "id:", "id ="}) {
      if (!line.starts_with(prefix)) continue;
      std::string_view id = trim(line.substr(prefix.size()));
      if (!id.empty()) return std::string(id);
    }
  }
  return std::nullopt;
}

Result<crypto::SecretBytes> read_secret_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(path.string() + ": " + std::strerror(errno));
  struct stat st{};
  // Checking the open descriptor rather than the path ties the check to the very file that is
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(path.string() + ": no es un fichero");
  }
  crypto::SecretBytes bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  std::array<std::uint8_t, 4096> more;
  // A 32-byte file takes two reads: 32 bytes into the buffer, then 0 through the scratch block to
  // see the end. If it grew to 40, the 8 extra bytes are appended. room is never 0, which would
  // look like the end of the file.
  while (true) {
    // Into the sized buffer first; a file that grew meanwhile goes on
    // through the wiped scratch block.
    const bool tail = done >= bytes.size();
    std::uint8_t* into = tail ? more.data() : bytes.data() + done;
    const size_t room = tail ? more.size() : bytes.size() - done;
    ssize_t n = ::read(fd, into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so it is saved first.
      const int e = errno;
      ::close(fd);
      sodium_memzero(more.data(), more.size());
      return err(path.string() + ": " + std::strerror(e));
    }
    if (n == 0) break;
    if (tail) bytes.append(crypto::ByteView(more.data(), static_cast<size_t>(n)));
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  sodium_memzero(more.data(), more.size());
  // A file that shrank after fstat leaves done below the allocated size; the unread rest is cut
  // off.
  bytes.truncate(done);
  return bytes;
}

std::optional<crypto::Key32> read_key_file(const fs::path& folder) {
  auto bytes = read_secret_file(folder / "lk.key");
  if (!bytes || bytes->size() != crypto::Key32::size()) return std::nullopt;
  return crypto::Key32(bytes->bytes());
}

Result<void> write_ref(const fs::path& folder, std::string_view ref_id, std::string_view store_name) {
  std::string text = "#Plumwick: the local key (LK) is in the system keyring as \"" + entry_name(ref_id) +
                     "\"\nv=1\nid=" + std::string(ref_id) + "\nbackend=" + std::string(store_name) + "\n";
  return write_atomic(folder / "lk.ref", text);
}

Result<std::optional<Found>> lookup(const fs::path& folder, KeyStore& store) {
  auto id = read_ref_id(folder);
  if (!id) {
    if (auto key = read_key_file(folder)) return std::optional<Found>(Found{*key, std::nullopt});
    std::error_code ec;
    // No reference file means a folder without a key, which is not an error; a file that exists
    // but yields no id is.
    if (!fs::exists(folder / "lk.ref", ec)) return std::optional<Found>();
    return err_code(kBadRef, "lk.ref ilegible");
  }
  auto secret = store.get(entry_name(*id));
  if (!secret) {
    if (auto key = read_key_file(folder)) return std::optional<Found>(Found{*key, std::nullopt});
    return err_code(kNoAnswer,
                    "la llave local está en el llavero del sistema y no responde (" + secret.error().message + ")");
  }
  if (!*secret) {
    if (auto key = read_key_file(folder)) return std::optional<Found>(Found{*key, std::nullopt});
    return err_code(kGone, "la llave local ya no está en el llavero del sistema");
  }
  WipeOnExit wipe{**secret};
  std::string_view text = trim(**secret);
  std::vector<uint8_t> raw(base64::max_decoded_size(text));
  auto n = base64::decode_std_into(text, raw);
  struct WipeBytes {
    std::vector<uint8_t>& v;
    ~WipeBytes() { sodium_memzero(v.data(), v.size()); }
  } wipe_raw{raw};
  // An entry that is present but malformed is an error even with a key file beside it; only a
  // missing or unanswered entry falls back.
  if (!n) return err("LK ilegible en el llavero");
  if (*n != crypto::Key32::size()) return err("LK de tamaño incorrecto");
  Found found{crypto::Key32(crypto::ByteView(raw.data(), crypto::Key32::size())), *id};
  return std::optional<Found>(std::move(found));
}

Result<crypto::Key32> get_or_create(const fs::path& folder, KeyStore& store) {
  // A lookup error ends the call here, so a keyring that does not answer never leads to a
  // replacement key.
  auto found = PW_TRY(lookup(folder, store));
  if (found) return found->key;
  std::error_code ec;
  if (fs::exists(folder / "workspace.db", ec))
    return err_code(kGone, "la llave local ya no está en el llavero del sistema");

  // The name left of :: is looked up among namespaces and types only, so the parameter called
  // store does not hide the namespace.
  crypto::Key32 key = store::new_local_key();
  if (auto store_name = store.name()) {
    std::string id = new_account_id();
    std::string entry = entry_name(id);
    std::string secret = base64::encode_std(key.bytes());
    WipeOnExit wipe{secret};
    bool stored = false;
    if (store.set(entry, secret)) {
      auto back = store.get(entry);
      // Success from set is not enough; the entry must read back identical before "lk.ref" points
      // at it.
      stored = back && *back && **back == secret;
      if (back && *back) sodium_memzero((*back)->data(), (*back)->size());
    }
    if (stored) {
      PW_TRY(write_ref(folder, id, *store_name));
      return key;
    }
    // Takes out whatever the failed attempt may have left; a failure here is only logged, and the
    // key goes to the file.
    log::warn_if_failed("plumwick_engine::app", "no se pudo quitar la clave del llavero", store.remove(entry));
  }
  PW_TRY(write_atomic(folder / "lk.key",
                      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                      0600));
  return key;
}

}  // namespace local_key
}  // namespace plumwick::app
