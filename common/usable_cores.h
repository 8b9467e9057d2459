// The cores this process may run on: those of its affinity mask (a process
// started under taskset or in a container may use fewer than the machine
// has), or the machine's count where the mask cannot be read. One at least.
#pragma once

namespace plumwick {

unsigned usable_cores();

}  // namespace plumwick
