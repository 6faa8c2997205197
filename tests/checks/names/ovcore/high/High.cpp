// Fixture: another component may use the same file-local names.
namespace {

constexpr int kLimit = 8;
int Twice(int v) { return 2 * v; }

}  // namespace

int High() { return Twice(kLimit); }
