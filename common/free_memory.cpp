#include "common/free_memory.h"

#include <dlfcn.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace plumwick {

namespace {

// The program allocates through tcmalloc (desktop/CMakeLists.txt), which
// keeps its free pages until asked; a test executable allocates through
// the C library alone, and has no such function.
using ReleaseFn = void (*)();
ReleaseFn tcmalloc_release() {
  static const auto fn = reinterpret_cast<ReleaseFn>(::dlsym(RTLD_DEFAULT, "MallocExtension_ReleaseFreeMemory"));
  return fn;
}

}  // namespace

void return_free_memory() {
  if (const ReleaseFn release = tcmalloc_release()) release();
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace plumwick
