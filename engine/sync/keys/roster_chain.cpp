/*
 * Walks the entries once, holding each against the number and hash its predecessor calls for, then
 * against the trusted keys of its author. The first mismatch ends the walk with its message, so
 * the order of the checks decides which fault is reported.
 */
#include "engine/sync/keys/roster_chain.h"

#include "engine/crypto/team_signatures.h"
#include "engine/sync/keys/roster_entry.h"

namespace plumwick::sync::team {

namespace {
std::unexpected<std::string> fault(std::string message) { return std::unexpected<std::string>(std::move(message)); }
}  // namespace

Checked<void, std::string> verify_roster_chain(std::string_view space,
                                               const std::vector<crypto::RosterEntryDto>& entries,
                                               const RosterKeys& keys) {
  if (entries.empty()) return fault("empty roster");
  std::int64_t expected_n = 0;
  std::string expected_prev = kGenesisPrev;
  for (const crypto::RosterEntryDto& e : entries) {
    const std::string n = std::to_string(e.n);
    if (e.space != space) return fault("entry " + n + " of another space");
    if (e.n != expected_n) return fault("entry " + n + " out of order (expected " + std::to_string(expected_n) + ")");
    if (e.prev != expected_prev) return fault("entry " + n + " does not chain");
    if (expected_n == 0) {
      if (e.type != "genesis" || e.by != e.target) return fault("bad genesis");
    } else if (e.type == "genesis") {
      return fault("second genesis at " + n);
    }
    // An empty keys function counts as knowing nobody.
    const std::vector<std::string> author_keys = keys ? keys(e.by) : std::vector<std::string>{};
    if (author_keys.empty()) return fault("unknown author " + e.by + " at " + n);
    bool signed_ok = false;
    for (const std::string& key : author_keys)
      if (crypto::verify_roster_entry(e, key)) {
        signed_ok = true;
        break;
      }
    if (!signed_ok) return fault("bad signature at " + n);
    // The hash covers the signature, so the next prev ties down this entry as signed; it is taken
    // only once the entry has passed.
    expected_prev = roster_entry_hash(e);
    ++expected_n;
  }
  return {};
}

}  // namespace plumwick::sync::team
