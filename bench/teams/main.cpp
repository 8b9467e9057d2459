// Benchmarks of the team code. Run with: scripts/bench teams
#include "bench/teams/figures.h"

int main() {
  plumwick::bench::roster_verify_1000();
  plumwick::bench::team_operations();
  return 0;
}
