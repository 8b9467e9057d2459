// The error of every sync-server call. It is the account and sync code's
// `ApiError` (its kind, `code()` and display text `message()`); the
// transport makes the offline, server and internal kinds.
#pragma once

#include "common/error.h"
#include "engine/sync/base/api_error.h"

namespace plumwick::transport {

using SyncError = sync::ApiError;

template <class T>
using SyncResult = Checked<T, SyncError>;

// A local failure (the store, a key, a record) as the sync side's internal error.
inline SyncError internal_error(const Error& e) { return SyncError::internal(e.message); }

inline std::unexpected<SyncError> fail(SyncError e) { return std::unexpected<SyncError>(std::move(e)); }

}  // namespace plumwick::transport
