// One file of a batched folder, beside second.cpp: what it gives internal
// linkage, and what only looks like it (see check_batch_names_test.cmake).
#include <string>

#define PW_FIXTURE_OPEN {

namespace plumwick::fixture {
namespace {

// A comment naming shared_in_comment(int), with a stray brace {
int parse(int v) { return v; }
struct Row {
  int member_only() const;
};
constexpr int kLimit = 4;
using Alias = int;
using Other = int;
enum Color { red, green };
const char* const kRaw = R"x(namespace { int raw_only() { return "}"; } })x";
const char kBrace = '{';

}  // namespace

static int counted_static(int) { return 1; }
int public_name(int x) {
  int local_only = x;
  return local_only;
}
const int kShared = 1;

}  // namespace plumwick::fixture
