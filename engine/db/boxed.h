// The value-semantic boxes of common/boxed.h, under the names the database
// code uses.
#pragma once

#include "common/boxed.h"

namespace plumwick::db {

using plumwick::Boxed;
using plumwick::OptionalBox;

}  // namespace plumwick::db
