/*
 * Maps each way a start can end to an exit code: 0 for the version, 3 for a console update mode, 1
 * for a bad port, 101 for an exception escaping the desktop run, otherwise that run's own result.
 */
#include <cstdio>
#include <exception>

#include "common/panic.h"
#include "desktop/app_main.h"
#include "desktop/command_line.h"

int main(int argc, char** argv) {
  using namespace plumwick::desktop;
  auto cl = parse_command_line(argc, argv);
  if (cl.version) {
    std::printf("%s\n", version_text().c_str());
    return 0;
  }
  if (cl.update_mode != UpdateMode::none) {
    // Console update modes: the update service is not part of this build.
    std::fprintf(stderr, "Plumwick 1.0.12: las actualizaciones no están disponibles en esta versión\n");
    return 3;
  }
  if (!cl.port_error.empty()) {
    std::fprintf(stderr, "Plumwick 1.0.12: %s\n", cl.port_error.c_str());
    return 1;
  }
  try {
    return run_desktop(cl);
  } catch (...) {
    plumwick::record_panic(std::current_exception());
    return 101;
  }
}
