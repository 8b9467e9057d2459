// Lowering the scheduling rank of the calling thread, for helper threads
// whose work another thread of the process waits for in order: where they
// outnumber the processors, that thread goes first. The thread keeps the
// rank until it ends; where the system offers no such call nothing
// changes.
#pragma once

namespace plumwick {

// `niceness` from 1 (a little lower) to 19 (the lowest).
void lower_this_thread_rank(int niceness);

}  // namespace plumwick
