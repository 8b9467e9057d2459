#include "common/thread_rank.h"

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace plumwick {

void lower_this_thread_rank(int niceness) {
#ifdef __linux__
  // On Linux a thread's niceness is its own (its id names it).
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness);
#else
  (void)niceness;
#endif
}

}  // namespace plumwick
