// The keyring watchdog: it retries, every `period` until `deadline` has
// passed, the accounts whose local key the keyring did not hand out; each
// retry that opens one emits "keyring" {opened, left} and starts the
// account's forwarders.
#pragma once

#include <chrono>
#include <cstddef>

namespace plumwick::desktop {

class AppState;

struct KeyringWatch {
  std::chrono::milliseconds period{5000};
  std::chrono::milliseconds deadline{120'000};
};

// Starts the watchdog when an account is marked; a running one takes the
// new deadline.
void arm_keyring_watchdog(AppState& st, const KeyringWatch& watch = {});
// Retries every marked account once; returns how many are still marked.
std::size_t retry_keyring_accounts(AppState& st);

}  // namespace plumwick::desktop
