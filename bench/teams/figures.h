// The figures of `scripts/bench teams`, one function each.
#pragma once

namespace plumwick::bench {

void roster_verify_1000();
// Against the sync test server.
void team_operations();

}  // namespace plumwick::bench
