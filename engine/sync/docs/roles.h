// Space roles and their rights live with the team code.
#pragma once

#include "engine/sync/keys/roles.h"
