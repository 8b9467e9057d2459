/*
 * Builds request paths by concatenation: `space` gives the prefix, `space_doc` extends it, and the
 * other builders append their own segments and query. Text arguments go through `escape` first, so
 * a slash, comma, "?" or "&" in a result comes from the builders alone. Numbers are written in
 * decimal, a negative one with its minus sign.
 */
#include "engine/sync/transport/paths.h"

namespace plumwick::transport {
namespace {

// Spelled-out ranges keep the answer independent of the locale; bytes from 0x80 up are refused.
bool alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

template <class Keep>
std::string escape(std::string_view text, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The byte must be unsigned: a negative `char` shifted right would index before `kHex`. "/" is
  // 0x2F, so 2 and 15 pick "%2F"; a UTF-8 letter of two bytes becomes two such triples.
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Items are escaped before joining, so a comma inside one cannot pass for a separator: {"a,b",
// "c"} gives "a%2Cb,c".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ',';
    out += escape_id(item);
  }
  return out;
}

}  // namespace

std::string escape_id(std::string_view id) {
  return escape(id, [](unsigned char c) { return alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
}

std::string escape_strict(std::string_view text) { return escape(text, alnum); }

namespace urls {

std::string space(std::string_view space) { return "/v2/spaces/" + escape_id(space); }

std::string space_doc(std::string_view s, std::string_view doc) { return space(s) + "/docs/" + escape_id(doc); }

std::string space_docs_since(std::string_view s, std::int64_t seq) {
  return space(s) + "/docs?since=" + std::to_string(seq);
}

std::string space_roster_since(std::string_view s, std::int64_t n) {
  return space(s) + "/roster?since=" + std::to_string(n);
}

std::string space_keys_rotate(std::string_view s) { return space(s) + "/keys/rotate"; }

std::string space_changes(std::string_view s, std::int64_t seq, std::int64_t limit) {
  return space(s) + "/changes?since=" + std::to_string(seq) + "&limit=" + std::to_string(limit);
}

std::string space_snapshots(std::string_view s, std::string_view doc, const std::vector<std::string>& kinds) {
  std::string out = space_doc(s, doc) + "/snapshots";
  if (!kinds.empty()) out += "?kind=" + joined(kinds);
  return out;
}

// Unlike `space_snapshots`, the parameter stays when the list is empty: "?docs=&kind=...".
std::string space_snapshots_of(std::string_view s, const std::vector<std::string>& docs, std::string_view kind) {
  return space(s) + "/snapshots?docs=" + joined(docs) + "&kind=" + escape_id(kind);
}

std::string doc_shares(std::string_view s, std::string_view doc, std::string_view user) {
  return space_doc(s, doc) + "/shares/" + escape_id(user);
}

std::string space_invite(std::string_view s, std::string_view invite) {
  return space(s) + "/invites/" + escape_id(invite);
}

std::string space_blob(std::string_view s, std::string_view blob, std::int64_t chunk) {
  return space(s) + "/blobs/" + escape_strict(blob) + "/" + std::to_string(chunk);
}

}  // namespace urls
}  // namespace plumwick::transport
