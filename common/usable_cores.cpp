/*
 * Takes the first nonzero of affinity count, hardware count and one, since sched_getaffinity can
 * fail and hardware_concurrency may return 0.
 */
#include "common/usable_cores.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <thread>

namespace plumwick {

unsigned usable_cores() {
  unsigned cores = 0;
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
#endif
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return std::max(cores, 1u);
}

}  // namespace plumwick
