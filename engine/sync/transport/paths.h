// Request paths of the sync API. Every id a path carries (space, document,
// device, user, invitation) fills exactly one segment: letters, digits and
// "-._~" stay, every other byte is "%XX" (upper-case hex), so an id that
// came from a server, an invitation or a package can never add a segment, a
// query or a fragment. User names, invitation codes and blob ids keep only
// letters and digits. The builders take the ids as they are and escape
// them themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plumwick::transport {

// One path segment: letters, digits and "-._~" kept.
std::string escape_id(std::string_view id);
// Letters and digits kept, every other byte escaped.
std::string escape_strict(std::string_view text);

namespace urls {

// "/v2/spaces/{space}"
std::string space(std::string_view space);
std::string space_doc(std::string_view space, std::string_view doc);
std::string space_docs_since(std::string_view space, std::int64_t seq);
std::string space_roster_since(std::string_view space, std::int64_t n);
std::string space_keys_rotate(std::string_view space);
std::string space_changes(std::string_view space, std::int64_t seq, std::int64_t limit);
// "?kind=a,b" only when `kinds` is not empty.
std::string space_snapshots(std::string_view space, std::string_view doc, const std::vector<std::string>& kinds);
std::string space_snapshots_of(std::string_view space, const std::vector<std::string>& docs, std::string_view kind);
std::string doc_shares(std::string_view space, std::string_view doc, std::string_view user);
std::string space_invite(std::string_view space, std::string_view invite);
// The blob id is escaped strictly.
std::string space_blob(std::string_view space, std::string_view blob, std::int64_t chunk);

}  // namespace urls
}  // namespace plumwick::transport
