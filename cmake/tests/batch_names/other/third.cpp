// Another folder: its files never share a batch with same/.
namespace plumwick::fixture {
namespace {
int parse(int v) { return v + 1; }
template <class T>
T widen(T v) { return v; }
}  // namespace
}  // namespace plumwick::fixture
