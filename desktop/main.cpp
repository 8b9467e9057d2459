#include <cstdio>
#include <exception>

#include "common/panic.h"
#include "desktop/app_main.h"
#include "desktop/command_line.h"
#include "engine/update/console.h"

int main(int argc, char** argv) {
  using namespace plumwick::desktop;
  auto cl = parse_command_line(argc, argv);
  if (cl.version) {
    std::printf("%s\n", version_text().c_str());
    return 0;
  }
  if (cl.update_mode != UpdateMode::none) {
    using plumwick::update::console::Mode;
    const Mode mode = cl.update_mode == UpdateMode::update_now      ? Mode::install
                      : cl.update_mode == UpdateMode::download_only ? Mode::download
                                                                    : Mode::check;
    return plumwick::update::console::run_update_mode(mode);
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
