// Memory the heap holds free handed back to the system: after a long piece
// of work (an import, an export) the process shrinks to about its size
// before it, instead of keeping the peak until it ends.
#pragma once

namespace plumwick {

void return_free_memory();

}  // namespace plumwick
