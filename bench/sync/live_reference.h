// The keystroke figure's reference: the same change record carried through
// the test server's live socket between two raw clients, with no
// application, repository or cryptography around it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plumwick::sync_test {
class ServerProcess;
}

namespace plumwick::bench::sync {

// The last change the server stored (its record as it keeps it), read from
// its state file; none when there is none.
std::optional<std::string> last_stored_change(const std::string& state_file);

// Milliseconds, per round, from one client's "push" of `record` (a change
// record; its document and counter replaced) until a second client that
// follows the document received it as "change": two accounts of their own
// in a space of their own on `server`. Empty when the set-up failed.
std::vector<double> live_socket_rounds(sync_test::ServerProcess& server, const std::string& record, int rounds);

}  // namespace plumwick::bench::sync
