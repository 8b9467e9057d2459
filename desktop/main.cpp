#include <cstdio>

#include "desktop/command_line.h"

int main(int argc, char** argv) {
  auto cl = plumwick::desktop::parse_command_line(argc, argv);
  if (cl.version) {
    std::printf("%s\n", plumwick::desktop::version_text().c_str());
    return 0;
  }
  std::printf("%s\n", plumwick::desktop::version_text().c_str());
  return 0;
}
