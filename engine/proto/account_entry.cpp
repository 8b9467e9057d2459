// The codec of the records of account_entry.h, compiled once.
#include "engine/proto/account_entry.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE(AccountEntry);

}  // namespace plumwick::proto
