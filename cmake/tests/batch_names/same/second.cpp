// The other file of the folder.
namespace plumwick::fixture {
namespace {

long parse(long v) { return v; }
struct Helper {
  int member_only() const;
};
constexpr int kLimit = 4;
using Alias = int;
using Other = long;
// Shares its name with first.cpp's enumerator green, which, being unscoped, lands in the
// surrounding namespace.
int green() { return 2; }
int raw_only() { return 0; }
void shared_in_comment(int) {}
int local_only = 0;
template <class T>
T widen(T v) { return v; }

}  // namespace

static int counted_static(long) { return 2; }
int public_name(long x) { return static_cast<int>(x); }
// Namespace-scope const has internal linkage even without static, so first.cpp's kShared can be 1.
const int kShared = 2;

}  // namespace plumwick::fixture
